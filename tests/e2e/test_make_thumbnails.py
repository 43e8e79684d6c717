"""scripts/make-thumbnails over throw-away picture folders: with the
settings file alone it runs the gallery's own `gallery.cgi
--make-thumbnails`; the folder forms make thumbnails with vipsthumbnail."""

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
        missing = os.path.join(self.root, "missing")
        cases = [(), ("a", "b", "c"), (self.folder, "big"), (self.folder, "0x10"),
                 (self.folder, "10x"), (self.folder, "-s"), (missing,),
                 ("--albums",), ("--types",), ("--settings",), ("--types", "png"),
                 ("--albums", self.folder, "80x60", "x"), ("--", "--albums", self.folder),
                 ("--settings", missing, self.folder),
                 ("--settings", self.folder, self.folder)]
        for args in cases:
            with self.subTest(args=args):
                result = self.run_script(*args)
                self.assertEqual(result.returncode, 2)
                self.assertRegex(result.stderr, re.compile(
                    r"usage:|no such folder|cannot read the settings file"))
                self.assertFalse(os.path.exists(self.thumbs))


def tree(folder):
    """Relative path -> bytes of every file, "->target" of every link and
    None of every folder under `folder`, links not followed."""
    result = {}
    for parent, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(parent, name)
            key = os.path.relpath(path, folder)
            if os.path.islink(path):
                result[key] = "->" + os.readlink(path)
            elif os.path.isdir(path):
                result[key] = None
            else:
                with open(path, "rb") as f:
                    result[key] = f.read()
    return result


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def vips_copy(source, target):
    """`target` made from `source` by vips in the format its suffix names;
    False when this vips cannot write that format."""
    return subprocess.run(["vips", "copy", source, target], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


class ScriptFixture(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="make-thumbnails-")
        self.addCleanup(shutil.rmtree, self.root)

    def run_script(self, *args, env=None):
        return subprocess.run([SCRIPT, *args], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, env=env)

    def settings_file(self, data):
        path = os.path.join(self.root, "gallery.ini")
        write_bytes(path, data)
        return path

    def assert_made(self, result, made, current=0):
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout,
                         f"thumbnails: {made} made, {current} already current, 0 failed\n")


@unittest.skipUnless(shutil.which("vipsthumbnail"), "vipsthumbnail not installed")
class PictureTypesTest(ScriptFixture):
    # Every file holds a JPEG or GIF picture, whatever its name says (vips
    # reads the content); which of them get a thumbnail shows which names
    # the list makes pictures.
    FILES = {"a.jpg": JPEG, "B.JPG": JPEG, "c.jpeg": JPEG, "d.gif": GIF,
             "e.png": JPEG, "F.WebP": JPEG, ".png": JPEG, "g.tif": JPEG,
             "h.x-y": JPEG, "i.a_b": JPEG, "j.C+D": JPEG, "nodotpng": JPEG,
             "k.png.bak": JPEG, "l.tiff": JPEG}
    DEFAULT = {"a.jpg", "B.JPG", "d.gif"}
    # A PicTypes value -> the files it makes pictures. The same text given
    # to --types and written as the PicTypes line of a settings file.
    LISTS = [
        ("jpg,gif", DEFAULT),
        (" PNG ,\tWebP\r", {"e.png", ".png", "F.WebP"}),
        ("png,,  ,\t,jpeg,", {"e.png", ".png", "c.jpeg"}),
        ("png,a.b,j*g,*,tif f,\u00fc,x/y,[a],TIF", {"e.png", ".png", "g.tif"}),
        ("x-y,a_b,c+d", {"h.x-y", "i.a_b", "j.C+D"}),
        ("tif,TIF, Tif ", {"g.tif"}),
        ("tiff", {"l.tiff"}),
        ("", DEFAULT),
        (",, ,\t", DEFAULT),
        ("a.b,*,p g,png.bak", DEFAULT),
    ]

    def setUp(self):
        super().setUp()
        self.folder = os.path.join(self.root, "pics")
        os.makedirs(self.folder)
        for name, source in self.FILES.items():
            shutil.copy(source, os.path.join(self.folder, name))
        self.thumbs = os.path.join(self.folder, "thumbnails")

    def check(self, args, pictures):
        shutil.rmtree(self.thumbs, ignore_errors=True)
        result = self.run_script(*args, self.folder, "40")
        self.assert_made(result, len(pictures))
        self.assertEqual(sorted(os.listdir(self.thumbs)), sorted(pictures))

    def test_list_by_option_and_by_settings_line(self):
        for value, pictures in self.LISTS:
            with self.subTest(value=value, given="--types"):
                self.check(("--types", value), pictures)
            with self.subTest(value=value, given="--settings"):
                settings = self.settings_file(
                    b"[Gallery]\nPicFilePath=/x\nPicTypes=" + value.encode() + b"\nSmallX=1\n")
                self.check(("--settings", settings), pictures)

    def test_settings_file_lines(self):
        png = {"e.png", ".png"}
        cases = [
            (b"pictypes=png\n", png),
            (b"PICTYPES=png\r\nPicTypes=gif\r\n", png),
            (b"Order=x\rPicTypes=png\rAlbums=0", png),
            (b"PicTypes=png,gif\x00\n", png | {"d.gif"}),
            (b"Order=x\x00PicTypes=png\n", self.DEFAULT),
            (b"PicTypes=\nPicTypes=png\n", self.DEFAULT),
            (b"PicTypes =png\n", self.DEFAULT),
            (b" PicTypes=png\n", self.DEFAULT),
            (b"; PicTypes=png\n", self.DEFAULT),
            (b"PicTypesX=png\nXPicTypes=png\nPicTypes\n", self.DEFAULT),
            (b"", self.DEFAULT),
        ]
        for data, pictures in cases:
            with self.subTest(settings=data):
                self.check(("--settings", self.settings_file(data)), pictures)

    def test_types_option_wins_over_settings(self):
        settings = self.settings_file(b"PicTypes=png\n")
        cases = [(("--settings", settings, "--types", "gif"), {"d.gif"}),
                 (("--types", "gif", "--settings", settings), {"d.gif"}),
                 (("--types", "", "--settings", settings), self.DEFAULT),
                 (("--types", "png", "--types", "tif"), {"g.tif"})]
        for args, pictures in cases:
            with self.subTest(args=args):
                self.check(args, pictures)


@unittest.skipUnless(shutil.which("vipsthumbnail") and shutil.which("vips"),
                     "vipsthumbnail or vips not installed")
class ThumbnailFormatsTest(ScriptFixture):
    def setUp(self):
        super().setUp()
        self.folder = os.path.join(self.root, "pics")
        os.makedirs(self.folder)
        self.thumbs = os.path.join(self.folder, "thumbnails")

    def make_pictures(self, names):
        for name in names:
            target = os.path.join(self.folder, name)
            if name.lower().endswith(".gif"):
                shutil.copy(GIF, target)
            elif name.lower().endswith((".jpg", ".jpeg")):
                shutil.copy(JPEG, target)
            elif not vips_copy(JPEG, target):
                self.skipTest("this vips cannot write " + name)

    def test_each_thumbnail_in_its_pictures_format(self):
        # Picture -> the format of its thumbnail.
        cases = {"p.png": "png", "W.WEBP": "webp", "j.jpeg": "jpeg", "J.JPG": "jpeg",
                 "g.gif": "gif", "t.tif": "jpeg", "T.TIFF": "jpeg"}
        self.make_pictures(cases)
        result = self.run_script("--types", "png,webp,jpeg,jpg,gif,tif,tiff",
                                 self.folder, "80x60")
        self.assert_made(result, len(cases))
        self.assertEqual(sorted(os.listdir(self.thumbs)), sorted(cases))
        for name, kind in cases.items():
            with self.subTest(name=name):
                self.assertEqual(image_size(os.path.join(self.thumbs, name)), (kind, 80, 60))

    def test_avif_thumbnail(self):
        self.make_pictures(["a.avif"])  # skipped where vips writes no AVIF
        result = self.run_script("--types", "avif", self.folder, "80x60")
        self.assert_made(result, 1)
        self.assertEqual(image_size(os.path.join(self.thumbs, "a.avif")), ("avif", 80, 60))

    def test_a_format_vipsthumbnail_cannot_write_gives_jpeg(self):
        # A vipsthumbnail that writes no WebP, logging the file each call
        # writes.
        fake = os.path.join(self.root, "bin")
        os.makedirs(fake)
        log = os.path.join(self.root, "calls")
        with open(os.path.join(fake, "vipsthumbnail"), "w") as f:
            f.write('#!/bin/sh\n'
                    f'printf "%s\\n" "${{5##*/}}" >> "{log}"\n'
                    'case $5 in *.webp"[strip]") echo "no WebP here" >&2; exit 1;; esac\n'
                    f'exec "{shutil.which("vipsthumbnail")}" "$@"\n')
        os.chmod(os.path.join(fake, "vipsthumbnail"), 0o755)
        self.make_pictures(["a.webp", "b.webp", "c.png"])
        write_bytes(os.path.join(self.folder, "0broken.webp"), b"no picture inside\n")
        env = dict(os.environ, PATH=fake + os.pathsep + os.environ["PATH"])

        result = self.run_script("--types", "webp,png", self.folder, "80x60", env=env)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "thumbnails: 3 made, 0 already current, 1 failed\n")
        # The unreadable picture fails both ways and proves nothing; the
        # first readable one finds WebP missing, and the next goes straight
        # to JPEG.
        with open(log) as f:
            self.assertEqual(f.read().split("\n"), [
                "thumbnail.webp[strip]", "thumbnail.jpg[strip]",
                "thumbnail.webp[strip]", "thumbnail.jpg[strip]",
                "thumbnail.jpg[strip]", "thumbnail.png[strip]", ""])
        self.assertEqual(result.stderr.count(
            "make-thumbnails: this vipsthumbnail cannot write WEBP; those thumbnails are JPEG\n"),
            1, result.stderr)
        self.assertIn("make-thumbnails: could not make a thumbnail of "
                      + self.folder + "/0broken.webp\n", result.stderr)
        self.assertNotIn("no WebP here", result.stderr)
        self.assertEqual(sorted(os.listdir(self.thumbs)), ["a.webp", "b.webp", "c.png"])
        for name, kind in [("a.webp", "jpeg"), ("b.webp", "jpeg"), ("c.png", "png")]:
            with self.subTest(name=name):
                self.assertEqual(image_size(os.path.join(self.thumbs, name)), (kind, 80, 60))


@unittest.skipUnless(shutil.which("vipsthumbnail"), "vipsthumbnail not installed")
class AlbumsTest(ScriptFixture):
    ALBUM = "album %s [1]"
    # The picture folder: picture -> the file it is a copy of.
    PICTURES = {
        "p.jpg": JPEG,
        ALBUM + "/-q [1].jpg": JPEG,
        ALBUM + "/b/r.gif": GIF,
        ALBUM + "/b/notes.txt": None,
        ALBUM + "/.cache/u.jpg": JPEG,  # a dot-folder is no album
        "thumbnails/old/s.jpg": JPEG,   # nor is a thumbnails folder
        ".hidden/t.jpg": JPEG,
        "Thumbnails/v.JPG": JPEG,       # only the exact name is kept out
    }
    LINKS = {ALBUM + "/b/up": "../..",  # a loop
             "link": ALBUM,             # the same album a second time
             "away": "../elsewhere"}    # a folder outside, never written to
    # What --albums adds: thumbnail -> its format, and the new folders.
    ALBUM_THUMBNAILS = {"thumbnails/p.jpg": "jpeg",
                        ALBUM + "/thumbnails/-q [1].jpg": "jpeg",
                        ALBUM + "/b/thumbnails/r.gif": "gif",
                        "Thumbnails/thumbnails/v.JPG": "jpeg"}
    ALBUM_FOLDERS = {ALBUM + "/thumbnails", ALBUM + "/b/thumbnails", "Thumbnails/thumbnails"}

    def make_tree(self, settings):
        """A fresh picture folder, and a settings file holding `settings`."""
        shutil.rmtree(os.path.join(self.root, "pics [x]"), ignore_errors=True)
        self.folder = os.path.join(self.root, "pics [x]")
        for name, source in self.PICTURES.items():
            path = os.path.join(self.folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if source:
                shutil.copy(source, path)
            else:
                write_bytes(path, b"not a picture\n")
        os.makedirs(os.path.join(self.folder, "empty", "deeper"))
        for name, target in self.LINKS.items():
            os.symlink(target, os.path.join(self.folder, name))
        self.elsewhere = os.path.join(self.root, "elsewhere")
        shutil.rmtree(self.elsewhere, ignore_errors=True)
        os.makedirs(self.elsewhere)
        shutil.copy(JPEG, os.path.join(self.elsewhere, "e.jpg"))
        return self.settings_file(settings)

    def test_thumbnails_in_every_album(self):
        everything = (self.ALBUM_THUMBNAILS, self.ALBUM_FOLDERS)
        top_only = ({"thumbnails/p.jpg": "jpeg"}, set())
        cases = [
            ((), b"", top_only),
            (("--albums",), b"", everything),
            (("--settings", "SETTINGS"), b"Albums=1\n", everything),
            (("--settings", "SETTINGS"), b"Albums=0\n", top_only),
            (("--albums", "--settings", "SETTINGS"), b"Albums=0\n", everything),
            (("--albums", "--types", "gif"), b"",
             ({self.ALBUM + "/b/thumbnails/r.gif": "gif"}, {self.ALBUM + "/b/thumbnails"})),
        ]
        for args, settings_text, (thumbnails, folders) in cases:
            with self.subTest(args=args, settings=settings_text):
                settings = self.make_tree(settings_text)
                args = [settings if arg == "SETTINGS" else arg for arg in args]
                before = tree(self.folder)
                result = self.run_script(*args, self.folder, "80x60")
                self.assert_made(result, len(thumbnails))
                self.assertEqual(result.stderr, "" if not folders else
                                 f"make-thumbnails: not following {self.folder}/away: "
                                 f"it leads outside {self.folder}\n")
                self.assertEqual(os.listdir(self.elsewhere), ["e.jpg"])
                after = tree(self.folder)
                # Everything that was there is unchanged, and only the
                # thumbnails and their folders are new.
                self.assertEqual({k: v for k, v in after.items() if k in before}, before)
                self.assertEqual(set(after) - set(before), set(thumbnails) | folders)
                for name, kind in thumbnails.items():
                    self.assertEqual(image_size(os.path.join(self.folder, name)),
                                     (kind, 80, 60), name)
                # Once made, they are current.
                result = self.run_script(*args, self.folder, "80x60")
                self.assertEqual(result.stdout, f"thumbnails: 0 made, {len(thumbnails)} "
                                 "already current, 0 failed\n")
                self.assertEqual(tree(self.folder), after)

    def test_albums_line_values(self):
        on = [b"Albums=1", b"Albums=01", b"Albums=+1", b"Albums=+001", b"albums=1\r\n",
              b"ALBUMS=1\rAlbums=0", b"Order=x\nAlbums=1", b"Albums= 1", b"Albums=  01",
              b"Albums=$1", b"Albums=x1", b"Albums=0X01"]
        off = [b"Albums=0", b"Albums=2", b"Albums=-1", b"Albums=11", b"Albums=10",
               b"Albums=1 ", b"Albums=+", b"Albums=", b"Albums=on", b"Albums=1.0",
               b"Albums=++1", b"Albums=0\nAlbums=1", b"Albums =1", b"Order=x\x00Albums=1",
               b"AlbumsX=1", b"", b"Albums=\t1", b"Albums=-$1", b"Albums=$", b"Albums= +x1"]
        album_thumbnail = os.path.join(self.ALBUM, "b", "thumbnails", "r.gif")
        for data in on + off:
            with self.subTest(settings=data):
                settings = self.make_tree(data)
                result = self.run_script("--settings", settings, "--types", "gif",
                                         self.folder)
                self.assert_made(result, 1 if data in on else 0)
                self.assertEqual(os.path.exists(os.path.join(self.folder, album_thumbnail)),
                                 data in on)


@unittest.skipUnless(shutil.which("vipsthumbnail"), "vipsthumbnail not installed")
class LinksInTheWayTest(ScriptFixture):
    """Whoever may write into the picture folder may plant links there; the
    helper, perhaps run by root, never writes through one."""

    # (what, link -> its target in the victim's folder, the pictures whose
    # thumbnail is made, the one line on standard error ("" for none), each
    # path of the picture folder standing for itself).
    CASES = [
        ("an album's thumbnails folder is a link to a folder elsewhere",
         {"alb/thumbnails": "dir"}, ["b.jpg"],
         "make-thumbnails: not writing into PICS/alb/thumbnails: it is a link\n"),
        ("the picture folder's thumbnails folder is a link to a folder elsewhere",
         {"thumbnails": "dir"}, ["alb/a.jpg"],
         "make-thumbnails: not writing into PICS/thumbnails: it is a link\n"),
        ("the temporary file's name is a link to a file elsewhere",
         {"thumbnails/.b.jpg.part": "precious.txt"}, ["alb/a.jpg"],
         "make-thumbnails: skipping PICS/b.jpg: PICS/thumbnails/.b.jpg.part, the name of"
         " its temporary file, is a link\n"),
        # Renamed over, the link itself is replaced.
        ("a thumbnail's name is a link to a folder elsewhere",
         {"thumbnails/b.jpg": "dir"}, ["b.jpg", "alb/a.jpg"], ""),
    ]
    PICTURES = ["b.jpg", "alb/a.jpg"]

    def test_nothing_is_written_through_a_link(self):
        for what, links, made, error in self.CASES:
            with self.subTest(what):
                case = tempfile.mkdtemp(dir=self.root)
                folder, victim = os.path.join(case, "pics"), os.path.join(case, "victim")
                os.makedirs(os.path.join(victim, "dir"))
                write_bytes(os.path.join(victim, "precious.txt"), b"precious\n")
                # Older than the pictures, so that no thumbnail counts as
                # current by a link's target.
                for path in (os.path.join(victim, "dir"), os.path.join(victim, "precious.txt")):
                    os.utime(path, ns=(10**18, 10**18))
                for name in self.PICTURES:
                    os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
                    shutil.copy(JPEG, os.path.join(folder, name))
                for name, target in links.items():
                    os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
                    os.symlink(os.path.join(victim, target), os.path.join(folder, name))
                before = tree(victim)

                result = self.run_script("--albums", folder, "80x60")
                self.assertEqual(tree(victim), before)
                failed = len(self.PICTURES) - len(made)
                self.assertEqual(result.stdout, f"thumbnails: {len(made)} made, 0 already"
                                 f" current, {failed} failed\n")
                self.assertEqual(result.returncode, 1 if failed else 0)
                self.assertEqual(result.stderr, error.replace("PICS", folder))
                thumbnails = {os.path.join(os.path.dirname(name), "thumbnails",
                                           os.path.basename(name)) for name in made}
                for name in thumbnails:
                    path = os.path.join(folder, name)
                    self.assertFalse(os.path.islink(path), name)
                    self.assertEqual(image_size(path), ("jpeg", 80, 60), name)
                # Every other link planted is left as it was.
                for name in set(links) - thumbnails:
                    self.assertTrue(os.path.islink(os.path.join(folder, name)), name)


@unittest.skipUnless(shutil.which("vipsthumbnail"), "vipsthumbnail not installed")
class GalleryProgramTest(ScriptFixture):
    """--settings and --types are read by the gallery program, which the
    helper finds by GALLERY_CGI or beside the settings file."""

    def setUp(self):
        super().setUp()
        self.folder = os.path.join(self.root, "pics")
        os.makedirs(self.folder)
        shutil.copy(JPEG, os.path.join(self.folder, "a.jpg"))
        shutil.copy(JPEG, os.path.join(self.folder, "b.png"))
        self.thumbs = os.path.join(self.folder, "thumbnails")
        self.env = {k: v for k, v in os.environ.items() if k != "GALLERY_CGI"}

    def test_the_program_beside_a_settings_file_at_an_odd_path(self):
        # Quotes, a "$", blanks and a line feed in the folder's name.
        site = os.path.join(self.root, "site 'q' \"$x\"\n [1]")
        os.makedirs(site)
        write_bytes(os.path.join(site, "gallery.ini"), b"PicTypes=png\nPicFilePath=/a b\n")
        # The program beside it hands on to the built one, and says so.
        program = os.path.join(site, "gallery.cgi")
        with open(program, "w") as f:
            f.write('#!/bin/sh\necho "$@" >"$ASKED"\nexec "$REAL_GALLERY" "$@"\n')
        os.chmod(program, 0o755)
        asked = os.path.join(self.root, "asked")
        env = dict(self.env, ASKED=asked, REAL_GALLERY=servers.gallery_cgi())
        result = self.run_script("--settings", os.path.join(site, "gallery.ini"),
                                 self.folder, "40", env=env)
        self.assert_made(result, 1)
        self.assertEqual(os.listdir(self.thumbs), ["b.png"])
        with open(asked) as f:
            self.assertEqual(f.read(), "--read-settings " + site + "/gallery.ini\n")

    def test_no_program_is_refused_before_anything_is_written(self):
        settings = self.settings_file(b"PicTypes=png\n")
        env = dict(self.env, GALLERY_CGI=os.path.join(self.root, "missing.cgi"))
        for args in (("--settings", settings), ("--types", "png")):
            with self.subTest(args=args):
                result = self.run_script(*args, self.folder, env=env)
                self.assertEqual(result.returncode, 2)
                self.assertIn("set GALLERY_CGI to its path", result.stderr)
                self.assertFalse(os.path.exists(self.thumbs))

class GalleryCommandTest(unittest.TestCase):
    """`scripts/make-thumbnails --settings FILE`: the gallery beside FILE
    makes them, with its picture program."""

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

    def test_the_gallery_makes_them_through_every_album(self):
        program = os.path.join(os.path.dirname(servers.gallery_cgi()), "gallery-pictures")
        if not os.path.exists(program):
            self.skipTest("the picture program was not built (no libvips-dev)")
        os.symlink(program, os.path.join(self.gallery, "gallery-pictures"))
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


if __name__ == "__main__":
    unittest.main()
