"""Headless Chromium walks through the gallery under lighttpd.

The walk itself is tests/browser/gallery-walk.mjs (playwright-core); this
test provides the site and the server, runs the walk, and checks that it
passed and left its two screenshots.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import servers  # noqa: E402
from test_servers import CAPTIONS, SCRIPT  # noqa: E402

BROWSER_DIR = os.path.join(servers.SOURCE_ROOT, "tests", "browser")
WALK = os.path.join(BROWSER_DIR, "gallery-walk.mjs")
CHROMIUM = os.environ.get("CHROMIUM", "/usr/bin/chromium")
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"


def missing():
    lacking = servers.Lighttpd.missing()
    if not os.access(CHROMIUM, os.X_OK):
        lacking.append(CHROMIUM)
    if shutil.which("node") is None:
        lacking.append("node")
    if not os.path.isdir(os.path.join(BROWSER_DIR, "node_modules", "playwright-core")):
        lacking.append("playwright-core (run npm ci in tests/browser)")
    return lacking


class BrowserWalkTest(unittest.TestCase):
    def setUp(self):
        lacking = missing()
        if lacking:
            self.skipTest("not installed: " + ", ".join(lacking))
        self.site = servers.Site()
        self.addCleanup(self.site.remove)
        for name, text in CAPTIONS.items():
            self.site.write_picture_file(name, text)
        self.server = servers.Lighttpd(self.site).start()
        self.addCleanup(self.server.stop)
        self.screenshots = os.environ.get("GALLERY_SCREENSHOTS") or tempfile.mkdtemp(
            prefix="gallery-screenshots-")
        os.makedirs(self.screenshots, exist_ok=True)
        for name in ("list.png", "picture.png"):
            if os.path.exists(os.path.join(self.screenshots, name)):
                os.remove(os.path.join(self.screenshots, name))

    def run_walk(self, config):
        result = subprocess.run(["node", WALK, json.dumps(config)], cwd=BROWSER_DIR,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, timeout=300)
        print(result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + self.server.logs())
        self.assertNotIn("not ok", result.stdout)

    def test_a_visitor_walks_from_the_list_to_a_picture_and_back(self):
        config = {
            "listUrl": self.server.url(f"{SCRIPT}/list"),
            "screenshots": self.screenshots,
            "pages": 2,
            "page1Cells": 4,
            "page2Cells": 3,
            "picture": "sea view.jpg",
            "caption": CAPTIONS["sea view.html"].decode(),
        }
        self.run_walk(config)
        for name in ("list.png", "picture.png"):
            with open(os.path.join(self.screenshots, name), "rb") as f:
                self.assertEqual(f.read(8), PNG_MAGIC, name)
        print("screenshots in", self.screenshots)

    def test_pictures_named_with_a_backslash_or_latin1_bytes_open(self):
        with open(os.path.join(self.site.pictures_dir, "aurora.jpg"), "rb") as f:
            picture = f.read()
        # The names as the file system holds them: bytes, whatever a page's
        # encoding makes of them.
        names = {b"back\\slash.jpg": "back%5Cslash.jpg", b"caf\xe9.jpg": "caf%E9.jpg",
                 b"caf\xc3\xa9.jpg": "caf%C3%A9.jpg", b"it's.jpg": "it%27s.jpg"}
        for name in names:
            self.site.write_picture_file(os.fsdecode(name), picture)
        settings_path = self.site.settings_path()
        with open(settings_path) as f:
            settings = f.read()
        with open(settings_path, "w") as f:
            f.write("ImagesPage=100\n" + settings)  # the first line wins
        self.run_walk({"listUrl": self.server.url(f"{SCRIPT}/list"),
                       "openEach": list(names.values())})


if __name__ == "__main__":
    unittest.main()
