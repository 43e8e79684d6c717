"""Pictures and albums with hostile names, reached by their addresses
under real web servers.

The navigation and album tags write every byte the URL standard does not
allow in a path as %XX. A web server decodes the path once before the
gallery sees it (PATH_INFO) and before it finds a picture file, so each of
these addresses must lead back to the very name on disk: a blank, a "%",
a name that reads as an escape ("%20.jpg"), "#" and "?", which would end the
path, a "+", which is no blank in a path, and a byte of no encoding. Under
each server a visitor's client follows every address of the sample pair's
pages: from the top list page into the album by its card, each list page's
thumbnails to their picture pages and the files behind them, and each
picture page's Next link to the next picture, in list order, and its full
size link to its file, whose bytes must be that picture's.
"""

import html
import os
import re
import shutil
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import servers  # noqa: E402

SCRIPT = servers.SCRIPT_URL

# album path ("" the top) -> the picture names in it, as bytes, in list
# order; each picture's file holds its own path, so that a wrong file shows.
ALBUMS = {
    b"": [b"%20.jpg", b"50% off.jpg", b"a#b?.jpg", b"c d.jpg", b"caf\xe9.jpg", b"x+y.jpg"],
    b"my album #2": [b"100%.jpg", b"it's [1].jpg"],
}
# The pictures that have a thumbnail, whose bytes are those of the path with
# " (thumbnail)" after it.
THUMBNAILED = {b"c d.jpg", b"my album #2/it's [1].jpg"}
SETTINGS = {"PicsRow": "2", "ImagesPage": "2", "SmallX": "80", "SmallY": "60",
            "MainX": "240", "MainY": "180", "Albums": "1"}
# What an address in the pages may hold: the bytes the URL standard allows,
# and "%" only as the start of an escape.
VALID_ADDRESS = re.compile(r"^(?:[A-Za-z0-9/!$&'()*+,\-.:;=@_~?]|%[0-9A-F]{2})*$")


def addresses(pattern, page):
    """Each address `pattern` (a regular expression with one group) finds
    in `page`, its entities decoded."""
    return [html.unescape(found) for found in re.findall(pattern, page)]


class HostileNamesUnderServer:
    """The checks; mixed into one unittest.TestCase per server."""

    server_class = None

    @classmethod
    def setUpClass(cls):
        missing = cls.server_class.missing()
        if missing:
            raise unittest.SkipTest("not installed: " + ", ".join(sorted(set(missing))))
        cls.site = servers.Site(templates=servers.EXAMPLES)
        try:
            pictures = os.fsencode(cls.site.pictures_dir)
            shutil.rmtree(pictures)
            for album, names in ALBUMS.items():
                folder = os.path.join(pictures, album)
                os.makedirs(os.path.join(folder, b"thumbnails"), exist_ok=True)
                for name in names:
                    path = os.path.join(album, name) if album else name
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(path)
                    if path in THUMBNAILED:
                        with open(os.path.join(folder, b"thumbnails", name), "wb") as f:
                            f.write(path + b" (thumbnail)")
            for root, folders, files in os.walk(pictures):
                for name in folders:
                    os.chmod(os.path.join(root, name), 0o755)
                for name in files:
                    os.chmod(os.path.join(root, name), 0o644)
            cls.site.write_settings(dict(SETTINGS, PicFilePath=cls.site.pictures_dir,
                                         PicURLPath=servers.PICTURES_URL))
            cls.server = cls.server_class(cls.site).start()
        except BaseException:
            cls.site.remove()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.site.remove_checking_none_left()

    def fetch(self, address):
        """The body of a 200 answer to `address` (absolute, or a path from
        the server's root), which must be written as the URL standard
        allows."""
        self.assertRegex(address.partition("://")[2] if "://" in address else address,
                         VALID_ADDRESS)
        parts = urllib.parse.urlsplit(address)
        if parts.netloc:
            self.assertEqual(parts.netloc, self.server.host, address)
        target = parts.path + (f"?{parts.query}" if parts.query else "")
        response = servers.request(self.server.port, target)
        self.assertEqual(response.status_line, "HTTP/1.1 200 OK",
                         f"{address}\n{self.server.logs()}")
        return response.body

    def test_every_address_leads_to_its_picture(self):
        top = self.fetch(f"{SCRIPT}/list").decode("latin-1")
        cards = addresses(r'<figure class="gallery-album"><a href="([^"]*)"', top)
        self.assertEqual(cards, [f"http://{self.server.host}{SCRIPT}/list/my%20album%20%232"])
        list_pages = {b"": f"{SCRIPT}/list", b"my album #2": cards[0]}
        for album, names in ALBUMS.items():
            with self.subTest(album=album):
                self.walk_album(album, names, list_pages[album])

    def walk_album(self, album, names, first_list_page):
        """Follows the album's list pages, each picture's thumbnail link and
        image, and the Next links from its first picture to its last."""
        shown, picture_pages = [], []
        next_page = first_list_page
        while next_page:
            page = self.fetch(next_page).decode("latin-1")
            for link, source, alt in re.findall(
                    r'<figure><a href="([^"]*)"><img src="([^"]*)" alt="([^"]*)"', page):
                name = html.unescape(alt).encode("latin-1")
                path = os.path.join(album, name) if album else name
                shown.append(name)
                picture_pages.append(html.unescape(link))
                thumbnail = b" (thumbnail)" if path in THUMBNAILED else b""
                self.assertEqual(self.fetch(html.unescape(source)), path + thumbnail)
            following = addresses(r'<a href="([^"]*)" rel="next">Next</a>', page)
            next_page = following[0] if following else None
        self.assertEqual(shown, names)

        for i, (name, address) in enumerate(zip(names, picture_pages)):
            path = os.path.join(album, name) if album else name
            with self.subTest(picture=path):
                page = self.fetch(address).decode("latin-1")
                # The picture itself, at full size and in its <img>.
                full_size = addresses(r'<a href="([^"]*)"[^>]*>Full size</a>', page)
                images = addresses(r'<img src="([^"]*)"', page)
                self.assertEqual(images, full_size)
                self.assertEqual(self.fetch(full_size[0]), path)
                # The next picture's page, a thumbnail's own address.
                following = addresses(r'<a href="([^"]*)" rel="next">', page)
                self.assertEqual(following,
                                 [picture_pages[i + 1] if i + 1 < len(names) else ""])


class LighttpdTest(HostileNamesUnderServer, unittest.TestCase):
    server_class = servers.Lighttpd


class ApacheTest(HostileNamesUnderServer, unittest.TestCase):
    server_class = servers.Apache


class NginxTest(HostileNamesUnderServer, unittest.TestCase):
    server_class = servers.NginxFcgiwrap


class LighttpdFastCgiTest(HostileNamesUnderServer, unittest.TestCase):
    server_class = servers.LighttpdFastCgi


class NginxFastCgiTest(HostileNamesUnderServer, unittest.TestCase):
    server_class = servers.NginxSpawnFcgi


class ApacheProxyFcgiTest(HostileNamesUnderServer, unittest.TestCase):
    server_class = servers.ApacheProxyFcgi


class ApacheFcgidTest(HostileNamesUnderServer, unittest.TestCase):
    server_class = servers.ApacheFcgid


if __name__ == "__main__":
    unittest.main()
