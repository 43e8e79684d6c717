"""The README's demo (scripts/demo) as a visitor meets it: started over the
build under test (DEMO_BUILD), its list page shows the phone photos
through the gallery's thumbnail action, with a srcset, and the small
pictures through the thumbnails made ahead; the action answers upright
JPEG thumbnails (a HEIC's too, when the demo could write one), keeps them
for the next list page, and the picture page shows the preview. Ctrl-C
stops the server and removes the site's folder.

The demo draws its pictures once into the build folder's sample-pictures;
the first run takes a few minutes on a busy machine.
"""

import html
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import servers  # noqa: E402
from test_make_thumbnails import image_size  # noqa: E402

BUILD = os.environ.get("GALLERY_BUILD_DIR", "")
DEMO = os.path.join(servers.SOURCE_ROOT, "scripts", "demo")
# Drawing the pictures the first time is most of it; this only bounds a
# demo that never gets as far as its address.
START_LIMIT_SECONDS = 1200

# The phone photos of the first list page, by how they are stored: flat
# ones 4000x3000, the upright one 4000x3000 on its side with an EXIF
# orientation that stands it up as 3000x4000.
FIRST_PAGE_PHOTOS = {"02 Red kite.jpg": (160, 120), "04 Cliff path.jpg": (160, 120),
                     "06 Sea view.jpg": (160, 120), "08 Lighthouse.jpg": (90, 120),
                     "09 Fishing boats.jpg": (160, 120)}
# Small pictures of that page, whose thumbnails the demo made ahead.
FIRST_PAGE_SMALL = ["01 Harbour at dawn.jpg", "03 Beach huts.gif", "05 Dune grass.JPG"]
HEIC = "Along the coast/06 Seal rocks.heic"


def demo_missing():
    """What the demo would have to install first, which a test does not."""
    missing = []
    if not os.path.exists(os.path.join(BUILD, "gallery-pictures")):
        missing.append("gallery-pictures in the build (libvips-dev)")
    if not os.path.exists("/usr/sbin/lighttpd"):
        missing.append("lighttpd")
    if not (os.path.exists("/usr/bin/convert") and os.path.exists("/usr/bin/identify")):
        missing.append("imagemagick")
    for program in ("vips", "vipsheader", "pkg-config", "cmake"):
        if not shutil.which(program):
            missing.append(program)
    return missing


def address(path):
    """The address part of a picture's path, as the gallery escapes it."""
    return path.replace(" ", "%20")


class DemoTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not BUILD:
            raise AssertionError("GALLERY_BUILD_DIR must name the build folder")
        missing = demo_missing()
        if missing:
            raise unittest.SkipTest(f"missing: {', '.join(missing)}")
        cls.port = servers.free_port()
        cls.log = tempfile.TemporaryFile()
        environment = dict(os.environ, DEMO_BUILD=BUILD, DEMO_PORT=str(cls.port))
        cls.demo = subprocess.Popen([DEMO], env=environment, stdout=subprocess.PIPE,
                                    stderr=cls.log, text=True, start_new_session=True)
        lines = queue.Queue()

        def read():
            for line in cls.demo.stdout:
                lines.put(line)
            lines.put(None)

        threading.Thread(target=read, daemon=True).start()
        cls.site = None
        list_address = f"http://127.0.0.1:{cls.port}{servers.SCRIPT_URL}/list"
        seen = []
        deadline = time.monotonic() + START_LIMIT_SECONDS
        try:
            while True:
                line = lines.get(timeout=max(0.0, deadline - time.monotonic()))
                if line is None:
                    raise AssertionError(f"the demo ended: {seen} {cls.demo_log()}")
                seen.append(line)
                if line.strip().startswith("Files: "):
                    cls.site = line.strip()[len("Files: "):]
                if line.strip() == "Press Ctrl-C to stop.":
                    break
            if not any(line.strip() == list_address for line in seen):
                raise AssertionError(f"no {list_address} in {seen}")
            if cls.site is None:
                raise AssertionError(f"no site folder in {seen}")
        except BaseException:
            cls.stop_demo()
            raise

    @classmethod
    def demo_log(cls):
        cls.log.seek(0)
        return cls.log.read().decode("utf-8", "replace")

    @classmethod
    def stop_demo(cls):
        """Ctrl-C: SIGINT to the demo's process group, and its end awaited."""
        try:
            os.killpg(cls.demo.pid, signal.SIGINT)
            cls.demo.wait(timeout=60)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            pass
        servers.end_process_group(cls.demo.pid)
        cls.demo.wait()
        cls.demo.stdout.close()

    @classmethod
    def tearDownClass(cls):
        cls.stop_demo()
        log = cls.demo_log()
        cls.log.close()
        if cls.demo.returncode != 0:
            raise AssertionError(f"the demo ended with {cls.demo.returncode}: {log}")
        if os.path.exists(cls.site):
            raise AssertionError(f"the demo left {cls.site}")

    def get(self, target):
        answer = servers.request(self.port, target)
        self.assertEqual(answer.status_line, "HTTP/1.1 200 OK", target)
        return answer

    def cells(self, list_path):
        """{alt: (src, srcset)} of the <img>s of a list page, the server's
        own address taken off."""
        body = self.get(servers.SCRIPT_URL + list_path).body.decode("utf-8")
        local = f"http://127.0.0.1:{self.port}"
        found = re.findall(r'<img src="([^"]*)" srcset="([^"]*)" alt="([^"]*)"', body)
        # Every picture and album cover has its srcset.
        self.assertEqual(len(found), body.count("<img "), body)
        return {html.unescape(alt): (html.unescape(src).replace(local, ""),
                                     html.unescape(srcset).replace(local, ""))
                for src, srcset, alt in found}

    def made_picture(self, target):
        """(width, height) of the JPEG an action answers."""
        answer = self.get(target)
        self.assertEqual(answer.header("Content-Type"), "image/jpeg", target)
        with tempfile.NamedTemporaryFile() as f:
            f.write(answer.body)
            f.flush()
            kind, width, height = image_size(f.name)
        self.assertEqual(kind, "jpeg", target)
        return width, height

    def test_first_list_page_has_the_photos_thumbnails_made_then_kept(self):
        cells = self.cells("/list")
        for name in FIRST_PAGE_SMALL:
            kept = f"{servers.PICTURES_URL}/thumbnails/{address(name)}"
            self.assertEqual(cells[name], (kept, f"{kept} 1x, {servers.SCRIPT_URL}"
                                                 f"/thumbnail2x/{address(name)} 2x"))
        for name, size in FIRST_PAGE_PHOTOS.items():
            with self.subTest(name=name):
                action = f"{servers.SCRIPT_URL}/thumbnail/{address(name)}"
                self.assertEqual(cells[name], (action, f"{action} 1x, {servers.SCRIPT_URL}"
                                                       f"/thumbnail2x/{address(name)} 2x"))
                self.assertEqual(self.made_picture(action), size)
                double = self.made_picture(f"{servers.SCRIPT_URL}/thumbnail2x/{address(name)}")
                self.assertEqual(double, (2 * size[0], 2 * size[1]))
        # The server's user may write in the picture folder: the next page
        # links the thumbnails made.
        again = self.cells("/list")
        for name in FIRST_PAGE_PHOTOS:
            kept = f"{servers.PICTURES_URL}/thumbnails/{address(name)}"
            self.assertEqual(again[name], (kept, f"{kept} 1x, {servers.PICTURES_URL}"
                                                 f"/thumbnails/2x/{address(name)} 2x"))

    def test_picture_page_shows_the_upright_preview(self):
        page = self.get(f"{servers.SCRIPT_URL}/08%20Lighthouse.jpg?p=1").body.decode("utf-8")
        local = f"http://127.0.0.1:{self.port}"
        previews = [html.unescape(src).replace(local, "") for src in
                    re.findall(r'<img src="([^"]*)" alt="08 Lighthouse.jpg">', page)]
        self.assertEqual(len(previews), 1, page)
        self.assertIn(previews[0], (f"{servers.SCRIPT_URL}/preview/08%20Lighthouse.jpg",
                                    f"{servers.PICTURES_URL}/previews/08%20Lighthouse.jpg"))
        # PreviewSize=1200 of a photo that stands 3000x4000.
        self.assertEqual(self.made_picture(previews[0]), (900, 1200))

    def test_heic_photo_gets_a_jpeg_thumbnail(self):
        if not os.path.exists(os.path.join(self.site, "pictures", HEIC)):
            self.skipTest("heif-enc could not write a HEIC here, so the demo has none")
        album, name = HEIC.split("/")
        cells = self.cells("/list/" + address(album))
        action = f"{servers.SCRIPT_URL}/thumbnail/{address(HEIC)}"
        self.assertEqual(cells[name][0], action)
        self.assertEqual(self.made_picture(action), (160, 120))


if __name__ == "__main__":
    unittest.main()
