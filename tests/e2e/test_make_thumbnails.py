"""`gallery.cgi --make-thumbnails` over throw-away sites, run as a site
owner runs it, directly or through `scripts/make-thumbnails --settings
FILE`; the script's old folder forms are refused with what to run
instead."""

import os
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
    """(kind, width, height) of a JPEG, GIF, PNG, WebP or AVIF file, read
    from its header."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        width, height = struct.unpack(">II", data[16:24])
        return "png", width, height
    if data[:4] == b"RIFF" and data[8:12] == b"WEBP":
        chunk = data[12:16]
        if chunk == b"VP8X":
            return ("webp", 1 + int.from_bytes(data[24:27], "little"),
                    1 + int.from_bytes(data[27:30], "little"))
        if chunk == b"VP8 ":
            width, height = struct.unpack("<HH", data[26:30])
            return "webp", width & 0x3FFF, height & 0x3FFF
        if chunk == b"VP8L":
            bits = int.from_bytes(data[21:25], "little")
            return "webp", (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1
        return "unknown", 0, 0
    if data[4:12] == b"ftypavif":
        # The size is in the image's "ispe" property box: four bytes of
        # version and flags, then width and height.
        at = data.find(b"ispe")
        if at > 0:
            width, height = struct.unpack(">II", data[at + 8:at + 16])
            return "avif", width, height
        return "unknown", 0, 0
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


def vips_copy(source, target):
    """`target` made from `source` by vips in the format its suffix names;
    False when this vips cannot write that format."""
    return subprocess.run(["vips", "copy", source, target], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


class GalleryCommandTest(unittest.TestCase):
    """`scripts/make-thumbnails --settings FILE`: the gallery beside FILE
    makes them, with its picture program, as `gallery.cgi
    --make-thumbnails` does when run itself."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="make-thumbnails-")
        self.addCleanup(shutil.rmtree, self.root)
        self.gallery = os.path.join(self.root, "cgi-bin")
        self.pictures = os.path.join(self.root, "pictures")
        os.makedirs(self.gallery)
        os.makedirs(os.path.join(self.pictures, "alps"))
        shutil.copy2(servers.gallery_cgi(), self.gallery)
        shutil.copy2(JPEG, os.path.join(self.pictures, "aurora.jpg"))
        shutil.copy2(JPEG, os.path.join(self.pictures, "alps", "peak.jpg"))
        self.settings = os.path.join(self.gallery, "gallery.ini")
        with open(self.settings, "w") as f:
            f.write(f"PicFilePath={self.pictures}\nSmallX=80\nSmallY=60\nAlbums=1\n")

    def run_script(self, *args):
        return subprocess.run([SCRIPT, *args], capture_output=True, text=True, timeout=120,
                              env={"PATH": os.environ.get("PATH", "")})

    def install_picture_program(self):
        program = os.path.join(os.path.dirname(servers.gallery_cgi()), "gallery-pictures")
        if not os.path.exists(program):
            self.skipTest("the picture program was not built (no libvips-dev)")
        os.symlink(program, os.path.join(self.gallery, "gallery-pictures"))

    def test_the_gallery_makes_them_through_every_album(self):
        self.install_picture_program()
        result = self.run_script("--settings", self.settings)
        self.assertEqual(result.stdout,
                         "gallery.cgi --make-thumbnails: 4 made, 0 already current, 0 not made\n")
        self.assertEqual(result.returncode, 0)
        for folder in (self.pictures, os.path.join(self.pictures, "alps")):
            name = os.listdir(os.path.join(folder, "thumbnails", "2x"))[0]
            self.assertEqual(image_size(os.path.join(folder, "thumbnails", name)),
                             ("jpeg", 80, 60))
            self.assertEqual(image_size(os.path.join(folder, "thumbnails", "2x", name)),
                             ("jpeg", 160, 120))
        again = self.run_script("--settings", self.settings)
        self.assertEqual(again.stdout,
                         "gallery.cgi --make-thumbnails: 0 made, 4 already current, 0 not made\n")

    def test_without_the_picture_program_or_the_gallery_nothing_is_made(self):
        result = self.run_script("--settings", self.settings)
        self.assertEqual(result.stdout,
                         "gallery.cgi --make-thumbnails: the picture program "
                         f"{self.gallery}/gallery-pictures is missing (No such file or "
                         "directory; it is built only with libvips-dev): nothing made\n")
        self.assertEqual(result.returncode, 2)
        os.remove(os.path.join(self.gallery, "gallery.cgi"))
        result = self.run_script("--settings", self.settings)
        self.assertEqual(result.stderr, "make-thumbnails: no gallery.cgi beside "
                         f"{self.settings}: {self.gallery}/gallery.cgi\n")
        self.assertEqual(result.returncode, 2)
        self.assertFalse(os.path.exists(os.path.join(self.pictures, "thumbnails")))

    def test_each_thumbnail_in_a_format_a_browser_shows(self):
        """Its picture's own format where a browser shows that, else JPEG
        under the picture's name; names a shell or vips could misread are
        pictures like any other."""
        self.install_picture_program()
        if shutil.which("vips") is None:
            self.skipTest("vips not installed")
        # Picture -> the format of its thumbnails.
        cases = {"p [1].png": "png", "-W 'q' \"$HOME\".WEBP": "webp", "j %s.jpeg": "jpeg",
                 "J.JPG": "jpeg", "g.gif": "gif", "t.tif": "jpeg", "T.TIFF": "jpeg"}
        album = os.path.join(self.pictures, "formats")
        os.makedirs(album)
        for name in cases:
            if name.endswith(".gif"):
                shutil.copy2(GIF, os.path.join(album, name))
            else:
                self.assertTrue(vips_copy(JPEG, os.path.join(album, name)), name)
        with open(self.settings, "a") as f:
            f.write("PicTypes=png,webp,jpeg,jpg,gif,tif,tiff\n")
        result = subprocess.run([os.path.join(self.gallery, "gallery.cgi"), "--make-thumbnails"],
                                capture_output=True, text=True, timeout=120, env={})
        self.assertEqual(result.stdout, "gallery.cgi --make-thumbnails: "
                         f"{2 * (len(cases) + 2)} made, 0 already current, 0 not made\n")
        self.assertEqual(result.returncode, 0)
        for name, kind in cases.items():
            with self.subTest(name=name):
                self.assertEqual(image_size(os.path.join(album, "thumbnails", name)),
                                 (kind, 80, 60))
                self.assertEqual(image_size(os.path.join(album, "thumbnails", "2x", name)),
                                 (kind, 160, 120))

    def test_the_folder_forms_say_what_to_run_instead(self):
        line = ("make-thumbnails: the gallery makes its thumbnails itself now, by its "
                "settings: run GALLERY_FOLDER/gallery.cgi --make-thumbnails (or "
                "make-thumbnails --settings GALLERY_FOLDER/gallery.ini)\n")
        for args in [(self.pictures,), (self.pictures, "80x60"), ("--albums", self.pictures),
                     ("--types", "jpg", self.pictures), ("--settings", self.settings,
                                                          self.pictures),
                     ("--settings",), ()]:
            with self.subTest(args=args):
                result = self.run_script(*args)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (2, "", line))
        self.assertFalse(os.path.exists(os.path.join(self.pictures, "thumbnails")))


if __name__ == "__main__":
    unittest.main()
