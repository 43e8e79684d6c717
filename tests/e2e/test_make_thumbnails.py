"""scripts/make-thumbnails over throw-away picture folders."""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import servers  # noqa: E402

SCRIPT = os.path.join(servers.SOURCE_ROOT, "scripts", "make-thumbnails")
JPEG = os.path.join(servers.TEST_PICTURES, "aurora.jpg")  # 240x180
GIF = os.path.join(servers.TEST_PICTURES, "beach.gif")    # 240x180


def image_size(path):
    """(kind, width, height) of a JPEG or GIF file, read from its header."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:6] in (b"GIF87a", b"GIF89a"):
        width, height = struct.unpack("<HH", data[6:10])
        return "gif", width, height
    if data[:2] == b"\xff\xd8":
        pos = 2
        while pos + 4 <= len(data):
            if data[pos] != 0xFF:
                break
            marker = data[pos + 1]
            length = struct.unpack(">H", data[pos + 2:pos + 4])[0]
            if marker in (0xC0, 0xC1, 0xC2):
                height, width = struct.unpack(">HH", data[pos + 5:pos + 9])
                return "jpeg", width, height
            pos += 2 + length
    return "unknown", 0, 0


def snapshot(folder):
    """Name -> (bytes, mtime in ns) of every file directly in `folder`."""
    result = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                result[name] = (f.read(), os.stat(path).st_mtime_ns)
    return result


@unittest.skipUnless(shutil.which("vipsthumbnail"), "vipsthumbnail not installed")
class MakeThumbnailsTest(unittest.TestCase):
    # Picture name -> the file it is a copy of. The names hold what a shell
    # or vipsthumbnail could misread: blanks, "%s", brackets, a leading "-",
    # quotes, a "$", and suffixes in any letter case.
    PICTURES = {
        "plain.jpg": JPEG,
        "UPPER.JPG": JPEG,
        "Mixed.Gif": GIF,
        "with space.jpg": JPEG,
        "odd %s [1] name.gif": GIF,
        "-starts with dash.jpg": JPEG,
        "quote's \"and\" $HOME.jpg": JPEG,
        ".hidden.jpg": JPEG,
    }

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="make-thumbnails-")
        self.addCleanup(shutil.rmtree, self.root)
        # The folder's own name is odd too.
        self.folder = os.path.join(self.root, "pics %s [x]")
        os.makedirs(self.folder)
        for name, source in self.PICTURES.items():
            shutil.copy(source, os.path.join(self.folder, name))
        with open(os.path.join(self.folder, "notes.txt"), "w") as f:
            f.write("not a picture\n")
        os.makedirs(os.path.join(self.folder, "folder.jpg"))
        self.thumbs = os.path.join(self.folder, "thumbnails")

    def run_script(self, *args):
        return subprocess.run([SCRIPT, *args], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)

    def assert_thumbnails(self, names, box):
        self.assertEqual(sorted(os.listdir(self.thumbs)), sorted(names))
        for name in names:
            with self.subTest(name=name):
                kind, width, height = image_size(os.path.join(self.thumbs, name))
                self.assertEqual(kind, "gif" if name.lower().endswith(".gif") else "jpeg")
                # Fitted into the box, the 4:3 shape kept.
                self.assertLessEqual(width, box[0])
                self.assertLessEqual(height, box[1])
                self.assertTrue(width == box[0] or height == box[1], (width, height))
                self.assertEqual(round(width * 3 / 4), height)

    def test_makes_a_thumbnail_for_every_picture_and_touches_nothing_else(self):
        before = snapshot(self.folder)
        result = self.run_script(self.folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "thumbnails: 8 made, 0 already current, 0 failed\n")
        self.assert_thumbnails(self.PICTURES, (160, 120))
        self.assertEqual(snapshot(self.folder), before)
        self.assertTrue(os.path.isdir(os.path.join(self.folder, "folder.jpg")))

    def test_sizes(self):
        cases = [("80x60", (80, 60)), ("40", (40, 40)), ("64x200", (64, 200))]
        for size, box in cases:
            with self.subTest(size=size):
                shutil.rmtree(self.thumbs, ignore_errors=True)
                result = self.run_script(self.folder, size)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assert_thumbnails(self.PICTURES, box)

    def test_only_missing_and_stale_thumbnails_are_made_again(self):
        self.assertEqual(self.run_script(self.folder, "80x60").returncode, 0)
        # Known times instead of waiting: every thumbnail newer than its
        # picture, then one picture changed after its thumbnail, and one
        # thumbnail removed.
        made, thumb_made, changed = 10**18, 11 * 10**17, 12 * 10**17  # 2001 to 2008
        for name in self.PICTURES:
            os.utime(os.path.join(self.folder, name), ns=(made, made))
            os.utime(os.path.join(self.thumbs, name), ns=(thumb_made, thumb_made))
        os.utime(os.path.join(self.folder, "UPPER.JPG"), ns=(changed, changed))
        os.remove(os.path.join(self.thumbs, "with space.jpg"))
        # A thumbnail of the same time as its picture counts as current.
        os.utime(os.path.join(self.thumbs, "plain.jpg"), ns=(made, made))
        before = snapshot(self.thumbs)

        result = self.run_script(self.folder, "80x60")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "thumbnails: 2 made, 6 already current, 0 failed\n")
        after = snapshot(self.thumbs)
        self.assertEqual(sorted(after), sorted(self.PICTURES))
        for name in self.PICTURES:
            with self.subTest(name=name):
                if name in ("UPPER.JPG", "with space.jpg"):
                    self.assertGreater(after[name][1], changed)  # written now
                else:
                    self.assertEqual(after[name], before[name])
        self.assert_thumbnails(self.PICTURES, (80, 60))

    def test_a_picture_it_cannot_read_fails_the_run_but_not_the_others(self):
        with open(os.path.join(self.folder, "broken.jpg"), "w") as f:
            f.write("no picture inside\n")
        result = self.run_script(self.folder, "80x60")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "thumbnails: 8 made, 0 already current, 1 failed\n")
        self.assertIn("could not make a thumbnail of " + self.folder + "/broken.jpg",
                      result.stderr)
        self.assert_thumbnails(self.PICTURES, (80, 60))

    def test_wrong_arguments_are_refused_before_anything_is_written(self):
        cases = [(), ("a", "b", "c"), (self.folder, "big"), (self.folder, "0x10"),
                 (self.folder, "10x"), (self.folder, "-s"),
                 (os.path.join(self.root, "missing"),)]
        for args in cases:
            with self.subTest(args=args):
                result = self.run_script(*args)
                self.assertEqual(result.returncode, 2)
                self.assertRegex(result.stderr, re.compile(r"usage:|no such folder"))
                self.assertFalse(os.path.exists(self.thumbs))


if __name__ == "__main__":
    unittest.main()
