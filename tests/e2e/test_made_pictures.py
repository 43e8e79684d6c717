"""The thumbnail action under lighttpd, as a CGI program and as a FastCGI
responder: a fresh album's list page, every picture it shows fetched and
checked, and the next list page linking the thumbnails made on the way."""

import html
import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import servers  # noqa: E402
from test_make_thumbnails import image_size  # noqa: E402

PICTURE_PROGRAM = os.environ.get("GALLERY_PICTURES", "")
# Test pictures of 240x180, fitted into the sites' SmallX x SmallY.
FRESH = {"aurora.jpg": "aurora.jpg", "dune.jpg": "dune.jpg", "sea view.jpg": "sea view.jpg",
         "beach.gif": "beach.gif"}
TYPES = {"jpeg": "image/jpeg", "gif": "image/gif"}


class MadeThumbnailsUnderLighttpd(unittest.TestCase):
    server_class = servers.Lighttpd

    def setUp(self):
        if not PICTURE_PROGRAM:
            self.skipTest("gallery-pictures not built (no libvips)")
        missing = self.server_class.missing()
        if missing:
            self.skipTest(f"missing: {', '.join(missing)}")
        self.site = servers.Site(settings=None)
        self.addCleanup(self.site.remove_checking_none_left)
        album = os.path.join(self.site.pictures_dir, "fresh")
        os.makedirs(album)
        for name, source in FRESH.items():
            shutil.copy2(os.path.join(servers.TEST_PICTURES, source), os.path.join(album, name))
        # The server's user makes the thumbnails folder.
        os.chmod(album, 0o777)
        shutil.copy2(PICTURE_PROGRAM, os.path.join(self.site.gallery_dir, "gallery-pictures"))
        self.site.write_settings(servers.site_settings(
            self.site.pictures_dir, Albums="1", Thumbnails="make", ImagesPage="10"))

    def image_sources(self, server):
        page = servers.request(server.port, servers.SCRIPT_URL + "/list/fresh")
        self.assertEqual(page.status_line, "HTTP/1.1 200 OK")
        sources = [html.unescape(s) for s in
                   re.findall(r'<img src="([^"]+)"', page.body.decode("latin-1"))]
        self.assertEqual(len(sources), len(FRESH), page.body)
        # The classic cells leave a blank as it is, which a browser sends
        # as %20.
        return [re.sub(r"^http://[^/]+", "", s).replace(" ", "%20") for s in sources]

    def test_fresh_album_shows_made_thumbnails_then_links_them(self):
        with self.server_class(self.site) as server:
            first = self.image_sources(server)
            self.assertEqual(sorted(first), sorted(
                servers.SCRIPT_URL + "/thumbnail/fresh/" + name.replace(" ", "%20")
                for name in FRESH))
            for source in first:
                answer = servers.request(server.port, source)
                self.assertEqual(answer.status_line, "HTTP/1.1 200 OK", source)
                path = os.path.join(self.site.root, "made")
                with open(path, "wb") as f:
                    f.write(answer.body)
                kind, width, height = image_size(path)
                self.assertEqual(answer.header("Content-Type"), TYPES[kind], source)
                # 240x180 into 80x60.
                self.assertEqual((width, height), (80, 60), source)
            again = self.image_sources(server)
            self.assertEqual(sorted(again), sorted(
                servers.PICTURES_URL + "/fresh/thumbnails/" + name.replace(" ", "%20")
                for name in FRESH))
            for source in again:
                self.assertEqual(servers.request(server.port, source).status_line,
                                 "HTTP/1.1 200 OK", source)


class MadeThumbnailsUnderLighttpdFastCgi(MadeThumbnailsUnderLighttpd):
    server_class = servers.LighttpdFastCgi


if __name__ == "__main__":
    unittest.main()
