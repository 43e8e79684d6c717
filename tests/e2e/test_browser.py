"""Headless Chromium walks through the gallery under lighttpd, and the
sample templates are measured and checked.

The walks themselves are tests/browser/gallery-walk.mjs (playwright-core);
these tests provide the sites and the server, run the walks, and check that
they passed and left their screenshots. Both pairs of sample templates (the
one on the navigation tags in examples/, the classic one in
examples/classic/) are measured on a wide screen, a narrow window and phones
over a gallery drawn here (the first pair's screenshots are the README's); a
visitor steps through that gallery picture by picture with the first pair's
links and arrow keys, and through a gallery of albums by their cards, the
ways back and the album trails; and the markup of both is checked with the
Nu Html Checker, the first pair's on album pages too.
"""

import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import servers  # noqa: E402
from test_servers import CAPTIONS, SCRIPT  # noqa: E402

BROWSER_DIR = os.path.join(servers.SOURCE_ROOT, "tests", "browser")
# The Nu Html Checker, from the npm package vnu-jar; run with the system's
# Java rather than through the package's script, which would download a
# Java of its own where it finds none.
VNU_JAR = os.path.join(BROWSER_DIR, "node_modules", "vnu-jar", "build", "dist", "vnu.jar")
WALK = os.path.join(BROWSER_DIR, "gallery-walk.mjs")
# The picture program of the build, which makes the thumbnails.
PICTURE_PROGRAM = os.environ.get("GALLERY_PICTURES", "")
CHROMIUM = os.environ.get("CHROMIUM", "/usr/bin/chromium")
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"


# The gallery the sample templates are measured on, and the README's
# screenshots show: the sample settings' sizes (thumbnails fitted into
# 160x120, pictures at 800x600, four to a row), twelve to a page so that the
# page bar has a link. Among the pictures: portrait ones, with and without a
# thumbnail, whose 90x120 thumbnail a stretching template would draw at
# 160x213; a landscape one without a thumbnail, shown scaled into the box,
# and one smaller than the box, which must not be enlarged; a long name with
# blanks and a long one without.
SHOWCASE_SETTINGS = {"PicsRow": "4", "ImagesPage": "12", "SmallX": "160", "SmallY": "120",
                     "MainX": "800", "MainY": "600"}
LANDSCAPE, PORTRAIT, SMALL = (800, 600), (600, 800), (120, 90)
# name -> (size, has a thumbnail)
SHOWCASE_PICTURES = {
    "Beach huts.jpg": (LANDSCAPE, True),
    "Cliff path.jpg": (LANDSCAPE, True),
    "DSC_20240612_183355_HDR_panorama.jpg": (LANDSCAPE, True),
    "Dune grass.jpg": (LANDSCAPE, False),
    "Fishing boats.jpg": (LANDSCAPE, True),
    "Harbour at dawn.jpg": (LANDSCAPE, True),
    "Harbour wall at low tide on a winter morning.jpg": (LANDSCAPE, True),
    "Lighthouse.jpg": (PORTRAIT, True),
    "Pebbles.jpg": (SMALL, False),
    "Red kite.jpg": (LANDSCAPE, True),
    "Sea stack.jpg": (PORTRAIT, False),
    "Sea view.jpg": (LANDSCAPE, True),
    "Storm front.jpg": (LANDSCAPE, True),
    "Sunset over the bay.jpg": (LANDSCAPE, True),
    "Tide pool.jpg": (LANDSCAPE, True),
    "Wind farm.jpg": (LANDSCAPE, True),
}
SHOWCASE_CAPTIONS = {
    "Harbour at dawn.html": b"<b>Harbour at dawn</b>: the first boats go out while the\n"
                            b"town is still asleep.",
    "Lighthouse.html": b"The lighthouse on the headland, from the beach below.",
}
# How the thumbnails must be drawn on a wide screen, where the box is
# 160x120 (width, height): at their own size, or the picture itself shrunk
# into the box keeping its shape.
SHOWCASE_DRAWN_WIDE = {"Lighthouse.jpg": [90, 120], "Sea stack.jpg": [90, 120],
                       "Dune grass.jpg": [160, 120], "Pebbles.jpg": [120, 90],
                       "Beach huts.jpg": [160, 120]}
GRADIENTS = [((11, 72, 107), (245, 98, 23)), ((30, 60, 114), (42, 82, 152)),
             ((255, 81, 47), (240, 152, 25)), ((19, 78, 94), (113, 178, 128)),
             ((58, 28, 113), (255, 175, 123)), ((33, 147, 176), (109, 213, 237)),
             ((204, 43, 94), (117, 58, 136)), ((222, 98, 98), (255, 184, 140))]


def shape_span(index, width, height):
    """The columns a light shape covers in each row: a disc, a block or a
    peak, by turns."""
    kind = index % 3
    if kind == 0:
        cx, cy, r = width // 2, height * 2 // 5, min(width, height) // 4

        def span(y):
            d = r * r - (y - cy) ** 2
            return (cx - int(d ** 0.5), cx + int(d ** 0.5)) if d >= 0 else (0, 0)
    elif kind == 1:
        def span(y):
            inside = height // 4 <= y < height * 3 // 4
            return (width // 5, width * 3 // 5) if inside else (0, 0)
    else:
        def span(y):
            top = height // 4
            if y < top:
                return (0, 0)
            half = (y - top) * width // (2 * (height - top)) + 1
            return (width // 2 - half, width // 2 + half)
    return span


def draw_picture(path, index, size):
    """A JPEG of `size`: a gradient with a light shape on it. Drawn as PPM
    here and saved by vips, the tool the thumbnails are made with."""
    width, height = size
    top, bottom = GRADIENTS[index % len(GRADIENTS)]
    span = shape_span(index, width, height)
    rows = []
    for y in range(height):
        t = y / (height - 1)
        back = bytes(round(a + (b - a) * t) for a, b in zip(top, bottom))
        light = bytes(round(c + (255 - c) * 0.55) for c in back)
        x0, x1 = span(y)
        x0 = max(0, min(width, x0))
        x1 = max(x0, min(width, x1))
        rows.append(back * x0 + light * (x1 - x0) + back * (width - x1))
    ppm = path + ".ppm"
    with open(ppm, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (width, height) + b"".join(rows))
    subprocess.run(["vips", "copy", ppm, path + "[Q=85]"], check=True)
    os.remove(ppm)


def showcase_site(templates):
    """A Site with the showcase pictures, their thumbnails made by
    `gallery.cgi --make-thumbnails` as a site owner would, its settings, and
    the pair of templates in the folder `templates`."""
    site = servers.Site(templates=templates)
    try:
        shutil.rmtree(site.pictures_dir)
        os.makedirs(site.pictures_dir)
        for index, (name, (size, _)) in enumerate(SHOWCASE_PICTURES.items()):
            draw_picture(os.path.join(site.pictures_dir, name), index, size)
        site.write_settings(dict(SHOWCASE_SETTINGS, PicFilePath=site.pictures_dir,
                                 PicURLPath=servers.PICTURES_URL))
        shutil.copy2(PICTURE_PROGRAM, os.path.join(site.gallery_dir, "gallery-pictures"))
        # From a shell: nothing of a request in its environment.
        subprocess.run([site.cgi_path(), "--make-thumbnails"], check=True, env={},
                       stdout=subprocess.DEVNULL, timeout=300)
        for name, (_, thumbnail) in SHOWCASE_PICTURES.items():
            if not thumbnail:
                os.remove(os.path.join(site.pictures_dir, "thumbnails", name))
                os.remove(os.path.join(site.pictures_dir, "thumbnails", "2x", name))
        for name, text in SHOWCASE_CAPTIONS.items():
            site.write_picture_file(name, text)
        for folder, _, files in os.walk(site.pictures_dir):
            os.chmod(folder, 0o755)
            for name in files:
                os.chmod(os.path.join(folder, name), 0o644)
    except BaseException:
        site.remove()
        raise
    return site


# The gallery of albums the sample pair is walked through and checked on:
# album path -> {picture name: the test picture it is a copy of, None for
# a PNG drawn here}. A copy has the test picture's thumbnail where that
# has one. "2023" holds an album and no picture, so its card has no cover
# and its page no thumbnails; "2024" holds pictures on two pages and an
# album, whose first picture, its cover, is the PNG without a thumbnail.
ALBUM_PICTURES = {
    "": {"aurora.jpg": "aurora.jpg", "dune.jpg": "dune.jpg"},
    "2023": {},
    "2023/winter": {"frost.jpg": "50% off.jpg"},
    "2024": {"beach.gif": "beach.gif", "cliff.JPG": "cliff.JPG",
             "tide_pool.GIF": "tide pool.GIF"},
    "2024/alps": {"glacier.png": None, "sea_view.jpg": "sea view.jpg"},
    "2025": {"fjord.jpg": "aurora.jpg"},
}
# picture path -> its caption
ALBUM_CAPTIONS = {"2024/alps/sea_view.jpg": CAPTIONS["sea view.html"]}
ALBUM_SETTINGS = {"PicsRow": "2", "ImagesPage": "2", "SmallX": "80", "SmallY": "60",
                  "MainX": "240", "MainY": "180", "Albums": "1",
                  "PicTypes": "jpg,jpeg,gif,png,webp,avif"}


def write_png(path, width, height):
    """A PNG of `width` by `height`: a gradient from blue to green, written
    with the standard library."""
    rows = b"".join(b"\0" + b"".join(bytes((40, 80 + 120 * y // height, 160 - 100 * x // width))
                                      for x in range(width))
                    for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data)))
    with open(path, "wb") as f:
        f.write(PNG_MAGIC + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def album_pictures(folder):
    """Lays out ALBUM_PICTURES, their thumbnails and captions in `folder`."""
    for album, pictures in ALBUM_PICTURES.items():
        place = os.path.join(folder, album)
        os.makedirs(place, exist_ok=True)
        for name, source in pictures.items():
            if source is None:
                write_png(os.path.join(place, name), 120, 90)
                continue
            shutil.copy2(os.path.join(servers.TEST_PICTURES, source), os.path.join(place, name))
            thumbnail = os.path.join(servers.TEST_PICTURES, "thumbnails", source)
            if os.path.exists(thumbnail):
                os.makedirs(os.path.join(place, "thumbnails"), exist_ok=True)
                shutil.copy2(thumbnail, os.path.join(place, "thumbnails", name))
    for path, text in ALBUM_CAPTIONS.items():
        # The caption's name: the picture's with "html" for its last three
        # letters.
        with open(os.path.join(folder, path[:-3] + "html"), "wb") as f:
            f.write(text)


def album_site(folder):
    """A Site of the sample pair over ALBUM_PICTURES (laid out in
    `folder`), with albums on."""
    album_pictures(folder)
    site = servers.Site(pictures=folder, templates=servers.EXAMPLES)
    site.write_settings(dict(ALBUM_SETTINGS, PicFilePath=site.pictures_dir,
                             PicURLPath=servers.PICTURES_URL))
    for root, folders, files in os.walk(site.pictures_dir):
        for name in folders:
            os.chmod(os.path.join(root, name), 0o755)
        for name in files:
            os.chmod(os.path.join(root, name), 0o644)
    return site


def album_expectations():
    """What each album's list page must show, from ALBUM_PICTURES: album
    path -> {"pictures": names in list order, "albums": [[name, cover]]},
    cover being the path under the picture address of the first picture's
    thumbnail or, without one, of the picture itself, or None for an
    album without pictures of its own."""
    def ordered(names):
        return sorted(names, key=lambda name: name.lower())
    found = {}
    for album, pictures in ALBUM_PICTURES.items():
        inner = ordered(a.rpartition("/")[2] for a in ALBUM_PICTURES
                        if a and a.rpartition("/")[0] == album)
        albums = []
        for name in inner:
            path = f"{album}/{name}" if album else name
            first = ordered(ALBUM_PICTURES[path])[:1]
            cover = None
            if first:
                source = ALBUM_PICTURES[path][first[0]]
                thumbnailed = source is not None and os.path.exists(
                    os.path.join(servers.TEST_PICTURES, "thumbnails", source))
                cover = f"{path}/thumbnails/{first[0]}" if thumbnailed else f"{path}/{first[0]}"
            albums.append([name, cover])
        found[album] = {"pictures": ordered(pictures), "albums": albums}
    return found


def missing():
    lacking = servers.Lighttpd.missing()
    if not os.access(CHROMIUM, os.X_OK):
        lacking.append(CHROMIUM)
    if shutil.which("node") is None:
        lacking.append("node")
    if not os.path.isdir(os.path.join(BROWSER_DIR, "node_modules", "playwright-core")):
        lacking.append("playwright-core (run npm ci in tests/browser)")
    return lacking


class BrowserTest(unittest.TestCase):
    """Runs gallery-walk.mjs against self.server, which a subclass starts."""

    SCREENSHOTS = ()  # the files a test of the class leaves

    def setUp(self):
        lacking = missing()
        if lacking:
            self.skipTest("not installed: " + ", ".join(lacking))
        self.screenshots = os.environ.get("GALLERY_SCREENSHOTS") or tempfile.mkdtemp(
            prefix="gallery-screenshots-")
        os.makedirs(self.screenshots, exist_ok=True)

    def serve(self, site):
        self.site = site
        self.addCleanup(site.remove)
        self.server = servers.Lighttpd(site).start()
        self.addCleanup(self.server.stop)

    def run_walk(self, config):
        result = subprocess.run(["node", WALK, json.dumps(config)], cwd=BROWSER_DIR,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, timeout=300)
        print(result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + self.server.logs())
        self.assertNotIn("not ok", result.stdout)

    def remove_screenshots(self):
        """Removes what an earlier run left, so that only this walk can
        leave the screenshots found afterwards."""
        for name in self.SCREENSHOTS:
            if os.path.exists(os.path.join(self.screenshots, name)):
                os.remove(os.path.join(self.screenshots, name))

    def assert_screenshots(self):
        for name in self.SCREENSHOTS:
            with open(os.path.join(self.screenshots, name), "rb") as f:
                self.assertEqual(f.read(8), PNG_MAGIC, name)
        print("screenshots in", self.screenshots)


class BrowserWalkTest(BrowserTest):
    SCREENSHOTS = ("list.png", "picture.png")

    def setUp(self):
        super().setUp()
        site = servers.Site()
        for name, text in CAPTIONS.items():
            site.write_picture_file(name, text)
        self.serve(site)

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
        self.remove_screenshots()
        self.run_walk(config)
        self.assert_screenshots()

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
        # Through the classic pair's cells, then the sample pair's figures.
        for templates in (servers.CLASSIC_TEMPLATES, servers.EXAMPLES):
            for name in ("listtemplate.html", "picturetemplate.html"):
                shutil.copy2(os.path.join(templates, name), self.site.gallery_dir)
            self.run_walk({"listUrl": self.server.url(f"{SCRIPT}/list"),
                           "openEach": list(names.values())})


class AlbumWalkTest(BrowserTest):
    """A visitor walks through the albums of ALBUM_PICTURES with the sample
    pair: from the top list page into an album by its card, through its
    page bar to a picture, from picture to picture, back to the album's
    list page by the way back, into an album inside it, and back to the top
    along the album trail of a picture page and of list pages. Every list
    page shown must show its album trail, its album cards with their covers,
    its thumbnails and its place; every picture page its name, its place in
    its album, its picture and its trail (gallery-walk.mjs, albumWalk)."""

    # (the link followed: its kind and its text, where it must lead, after
    # the script's name, and what that page is: ("list", album, page) or
    # ("picture", album, name))
    ROUTE = [
        ("cover", "2024", "/list/2024", ("list", "2024", 1)),
        ("pagebar", "2", "/page/2024?p=2", ("list", "2024", 2)),
        ("thumbnail", "tide_pool.GIF", "/2024/tide_pool.GIF?p=2",
         ("picture", "2024", "tide_pool.GIF")),
        ("prev", "", "/2024/cliff.JPG?p=1", ("picture", "2024", "cliff.JPG")),
        ("mainlist", "", "/page/2024?p=1", ("list", "2024", 1)),
        ("card", "alps", "/list/2024/alps", ("list", "2024/alps", 1)),
        ("thumbnail", "sea_view.jpg", "/2024/alps/sea_view.jpg?p=1",
         ("picture", "2024/alps", "sea_view.jpg")),
        ("trail", "alps", "/list/2024/alps", ("list", "2024/alps", 1)),
        ("thumbnail", "glacier.png", "/2024/alps/glacier.png?p=1",
         ("picture", "2024/alps", "glacier.png")),
        ("next", "", "/2024/alps/sea_view.jpg?p=1", ("picture", "2024/alps", "sea_view.jpg")),
        ("mainlist", "", "/page/2024/alps?p=1", ("list", "2024/alps", 1)),
        ("trail", "2024", "/list/2024", ("list", "2024", 1)),
        ("trail", "Top", "/list", ("list", "", 1)),
        ("card", "2023", "/list/2023", ("list", "2023", 1)),
        ("cover", "winter", "/list/2023/winter", ("list", "2023/winter", 1)),
        ("thumbnail", "frost.jpg", "/2023/winter/frost.jpg?p=1",
         ("picture", "2023/winter", "frost.jpg")),
        ("trail", "Top", "/list", ("list", "", 1)),
        ("thumbnail", "dune.jpg", "/dune.jpg?p=1", ("picture", "", "dune.jpg")),
        ("mainlist", "", "/page?p=1", ("list", "", 1)),
    ]

    def setUp(self):
        super().setUp()
        folder = tempfile.mkdtemp(prefix="gallery-albums-")
        self.addCleanup(shutil.rmtree, folder)
        self.serve(album_site(os.path.join(folder, "pictures")))

    def test_a_visitor_walks_into_albums_and_back_to_the_top(self):
        captions = {path: text.decode() for path, text in ALBUM_CAPTIONS.items()}
        self.run_walk({"listUrl": self.server.url(f"{SCRIPT}/list"),
                       "albumWalk": {"albums": album_expectations(),
                                     "perPage": int(ALBUM_SETTINGS["ImagesPage"]),
                                     "picturesPath": servers.PICTURES_URL,
                                     "captions": captions,
                                     "route": self.ROUTE}})


class TouchTest(BrowserTest):
    """On a phone's touch screen, with the sample pair over the albums of
    ALBUM_PICTURES: a swipe sideways on a picture page leads to the next or
    the previous picture, one up the page does not, and "Full size" and the
    album trail's "Top" are targets a finger can hit
    (gallery-walk.mjs, touch)."""

    def setUp(self):
        super().setUp()
        folder = tempfile.mkdtemp(prefix="gallery-touch-")
        self.addCleanup(shutil.rmtree, folder)
        self.serve(album_site(os.path.join(folder, "pictures")))

    def test_a_phone_swipes_between_pictures_and_taps_large_targets(self):
        self.run_walk({"listUrl": self.server.url(f"{SCRIPT}/list"),
                       "touch": {"picture": self.server.url(f"{SCRIPT}/2024/cliff.JPG?p=1"),
                                 "prev": self.server.url(f"{SCRIPT}/2024/beach.gif?p=1"),
                                 "next": self.server.url(f"{SCRIPT}/2024/tide_pool.GIF?p=2"),
                                 "list": self.server.url(f"{SCRIPT}/list/2024")}})


class SampleTemplatesTest(BrowserTest):
    """The sample templates on a wide screen and on phones, over the
    showcase gallery; the first two devices' screenshots are the README's
    (docs/). The grid fills as many columns of 11rem as fit in the page's
    64rem, and shows two on a phone."""

    TEMPLATES = servers.EXAMPLES
    DEVICES = [
        {"name": "wide screen", "width": 1280, "height": 800,
         "columns": 5, "drawn": SHOWCASE_DRAWN_WIDE,
         "listShot": "list-page.png", "pictureShot": "picture-page.png"},
        {"name": "phone", "width": 390, "height": 844, "mobile": True, "columns": 2,
         "listShot": "list-page-phone.png", "pictureShot": "picture-page-phone.png"},
        # Narrower than two boxes side by side: the boxes narrow.
        {"name": "small phone", "width": 320, "height": 568, "mobile": True, "columns": 2},
        # Room for a third column, but a phone still shows two.
        {"name": "large phone", "width": 430, "height": 932, "mobile": True, "columns": 2},
        # A window just too wide for the phone layout: three boxes fit.
        {"name": "narrow window", "width": 600, "height": 800, "columns": 3},
    ]

    @classmethod
    def screenshot_names(cls):
        return tuple(d[shot] for d in cls.DEVICES for shot in ("listShot", "pictureShot")
                     if shot in d)

    def setUp(self):
        self.SCREENSHOTS = self.screenshot_names()
        super().setUp()
        if not PICTURE_PROGRAM or shutil.which("vips") is None:
            self.skipTest("not installed: gallery-pictures (a build with libvips) or vips")
        self.serve(showcase_site(self.TEMPLATES))

    def test_thumbnails_keep_their_shape_and_the_pages_fit_a_phone(self):
        self.remove_screenshots()
        self.run_walk({
            "listUrl": self.server.url(f"{SCRIPT}/list"),
            "screenshots": self.screenshots,
            # The landscape one first: its picture page is the screenshot.
            "layout": {"devices": self.DEVICES,
                       "pictures": ["Harbour at dawn.jpg", "Lighthouse.jpg"]},
        })
        self.assert_screenshots()

    def test_a_visitor_steps_through_every_picture_and_back(self):
        if self.TEMPLATES != servers.EXAMPLES:
            self.skipTest("the classic pair has no links between pictures")
        pictures = len(SHOWCASE_PICTURES)
        per_page = int(SHOWCASE_SETTINGS["ImagesPage"])
        self.run_walk({"listUrl": self.server.url(f"{SCRIPT}/list"),
                       "pages": (pictures + per_page - 1) // per_page,
                       "steps": list(SHOWCASE_PICTURES)})


class ClassicTemplatesTest(SampleTemplatesTest):
    """The classic pair, still shipped, measured in the same way: the cells
    stand in PicsRow's columns, and two on a phone."""

    TEMPLATES = servers.CLASSIC_TEMPLATES
    DEVICES = [{**{k: v for k, v in d.items() if not k.endswith("Shot")},
                "columns": d["columns"] if d.get("mobile") else int(SHOWCASE_SETTINGS["PicsRow"])}
               for d in SampleTemplatesTest.DEVICES]


def nu_messages(paths):
    """The Nu Html Checker's messages on each of the files: path -> list of
    messages as its JSON output gives them (type, subType, message,
    lastLine, lastColumn, ...)."""
    result = subprocess.run(["java", "-jar", VNU_JAR, "--format", "json", "--stdout",
                             "--exit-zero-always", *paths],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            timeout=300)
    if result.returncode != 0:
        raise AssertionError(f"vnu failed: {result.stderr}")
    found = {path: [] for path in paths}
    for message in json.loads(result.stdout)["messages"]:
        found[urllib.parse.unquote(urllib.parse.urlparse(message["url"]).path)].append(message)
    return found


def program_spans(template, page):
    """Where in `page`, which is `template` with each <#tag> replaced, the
    program's replacements stand: a list of (start, end) offsets."""
    # A tag may carry parameters (<#title else="No picture">), whose quoted
    # runs may hold a ">".
    pieces = re.split(r"<#\w+(?:[^>\"']|\"[^\"]*\"|'[^']*')*>", template)
    if not page.startswith(pieces[0]):
        raise AssertionError("the page does not start as its template")
    spans, at = [], len(pieces[0])
    for piece in pieces[1:]:
        # The template's text after a tag is looked for after the
        # replacement; no replacement here holds that text itself.
        end = page.index(piece, at) if piece else len(page)
        spans.append((at, end))
        at = end + len(piece)
    return spans


def offset(text, line, column):
    """The offset of the character the checker names by line and column
    (from 1); it counts a CR, an LF and a CR LF each as a line end, as an
    HTML parser does."""
    starts = [0] + [m.end() for m in re.finditer(r"\r\n|\r|\n", text)]
    return starts[line - 1] + column - 1


PHONE_WEIGHT = os.path.join(BROWSER_DIR, "phone-weight.mjs")
# An emulated 4G link: 4 Mbit/s down, 3 Mbit/s up, 20 ms latency.
PHONE_NETWORK = {"latency": 20, "download": 4_000_000 // 8, "upload": 3_000_000 // 8}
PHONE_PHOTOS = 60
# The sample gallery.ini's PreviewSize.
PHONE_PREVIEW = "1200"


def with_exif_orientation(jpeg, orientation):
    """`jpeg` with an APP1 EXIF segment saying `orientation` after its SOI:
    a big-endian TIFF block of one entry, 0x0112 (Orientation), a SHORT."""
    tiff = (b"MM" + struct.pack(">HI", 42, 8) + struct.pack(">H", 1) +
            struct.pack(">HHIHH", 0x0112, 3, 1, orientation, 0) + struct.pack(">I", 0))
    body = b"Exif\0\0" + tiff
    return jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body + jpeg[2:]


def phone_album(folder):
    """PHONE_PHOTOS photos of a phone's size (4000x3000 JPEGs that weigh
    what a phone's do) in `folder`/phone: IMG_0001.jpg on, every
    tenth (IMG_0001, IMG_0011, ...) upright by its EXIF orientation alone.
    Returns the upright ones' names."""
    album = os.path.join(folder, "phone")
    os.makedirs(album)
    # A fractal surface has detail at every scale, as a photo has, so that
    # its thumbnails and previews weigh what a photo's do; a little grain
    # on top brings the original to a phone's 3.5 MB.
    step = [os.path.join(folder, f"step{i}.v") for i in range(5)]
    base = os.path.join(folder, "base.jpg")
    for command in (["fractsurf", step[0], "4000", "3000", "2.6"],
                    ["scale", step[0], step[1]],
                    ["gaussnoise", step[2], "4000", "3000", "--sigma", "6", "--mean", "0"],
                    ["add", step[1], step[2], step[3]],
                    ["cast", step[3], step[4], "uchar"],
                    ["jpegsave", step[4], base, "--Q", "90"]):
        subprocess.run(["vips", *command], check=True, timeout=300)
    for path in step:
        os.remove(path)
    with open(base, "rb") as f:
        landscape = f.read()
    os.remove(base)
    upright = []
    for i in range(1, PHONE_PHOTOS + 1):
        name = f"IMG_{i:04d}.jpg"
        data = landscape
        if i % 10 == 1:
            data = with_exif_orientation(landscape, 6)
            upright.append(name)
        with open(os.path.join(album, name), "wb") as f:
            f.write(data)
    return upright


class PhoneAlbumTest(unittest.TestCase):
    """A fresh album of phone photos (no thumbnails) under lighttpd with the
    sample pair, opened on a 390-pixel phone over an emulated 4G link: with
    Thumbnails=make and the sample's PreviewSize its list page shows thumbnails on
    first view, upright, and its picture page the preview, never the
    original. Without those lines (the "before") the phone downloads the
    originals. Prints the bytes and load times of both (BENCHMARKS.md)."""

    def setUp(self):
        lacking = missing()
        if not PICTURE_PROGRAM:
            lacking.append("gallery-pictures (a build with libvips)")
        if shutil.which("vips") is None:
            lacking.append("vips")
        if lacking:
            self.skipTest("not installed: " + ", ".join(lacking))
        pictures = tempfile.mkdtemp(prefix="gallery-phone-")
        self.addCleanup(shutil.rmtree, pictures)
        self.upright = phone_album(pictures)
        os.chmod(pictures, 0o755)
        self.site = servers.Site(pictures=pictures, templates=servers.EXAMPLES,
                                 copy_pictures=False)
        self.addCleanup(self.site.remove)
        shutil.copy2(PICTURE_PROGRAM, os.path.join(self.site.gallery_dir, "gallery-pictures"))
        album = os.path.join(self.site.pictures_dir, "phone")
        for name in os.listdir(album):
            os.chmod(os.path.join(album, name), 0o644)
        # The server's user makes the thumbnails and previews folders.
        os.chmod(album, 0o777)
        self.settings = {"PicFilePath": self.site.pictures_dir,
                         "PicURLPath": servers.PICTURES_URL, "PicsRow": "4",
                         "ImagesPage": "20", "SmallX": "160", "SmallY": "120",
                         "MainX": "800", "MainY": "600", "Albums": "1"}
        self.server = servers.Lighttpd(self.site).start()
        self.addCleanup(self.server.stop)

    def phone(self, settings, largest, network):
        self.site.write_settings(settings)
        config = {"listUrl": self.server.url(f"{SCRIPT}/list/phone"),
                  "pictureUrl": self.server.url(f"{SCRIPT}/phone/IMG_0002.jpg?p=1"),
                  "network": network, "largest": largest, "upright": self.upright}
        result = subprocess.run(["node", PHONE_WEIGHT, json.dumps(config)], cwd=BROWSER_DIR,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, timeout=600)
        print(result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + self.server.logs())
        line = [line for line in result.stdout.splitlines() if line.startswith("measured ")]
        return json.loads(line[0][len("measured "):])

    def test_a_phone_gets_thumbnails_and_the_preview_not_the_originals(self):
        # The originals over the emulated link would take minutes: their
        # bytes are counted over the loopback, and their time on the link
        # reckoned from them.
        before = self.phone(self.settings, 0, None)
        original = f"{servers.PICTURES_URL}/phone/IMG_0002.jpg"
        self.assertTrue(any(a.endswith(original) for a in before["picture"]["images"]),
                        before)
        after = self.phone(dict(self.settings, Thumbnails="make", PreviewSize=PHONE_PREVIEW),
                           2 * 160, PHONE_NETWORK)
        # Thumbnails only: made by the actions, never an original.
        for address in after["list"]["images"]:
            path = urllib.parse.urlsplit(address).path
            self.assertTrue(path.startswith((f"{SCRIPT}/thumbnail", "/pictures/phone/thumbnails/")),
                            address)
        shown = after["picture"]["shown"]
        self.assertIn(f"{SCRIPT}/preview/phone/IMG_0002.jpg", shown["source"])
        self.assertEqual(max(shown["width"], shown["height"]), int(PHONE_PREVIEW), shown)
        self.assertFalse([a for a in after["picture"]["images"] if a.endswith(original)],
                         after)
        # Again, with what the first view made kept beside the pictures.
        again = self.phone(dict(self.settings, Thumbnails="make", PreviewSize=PHONE_PREVIEW),
                           2 * 160, PHONE_NETWORK)
        for address in again["list"]["images"] + again["picture"]["images"]:
            path = urllib.parse.urlsplit(address).path
            self.assertTrue(path.startswith(("/pictures/phone/thumbnails/2x/",
                                             "/pictures/phone/previews/")),
                            address + self.server.logs() +
                            repr(list(os.walk(os.path.join(self.site.pictures_dir, "phone")))[1:]))
        for page in ("list", "picture"):
            figures = before[page]
            reckoned = figures["bytes"] * 8 / (PHONE_NETWORK["download"] * 8) + \
                PHONE_NETWORK["latency"] / 1000 * (1 + len(figures["images"]))
            print(f"before: {page} page: {figures['bytes']} bytes in "
                  f"{len(figures['images'])} requests, about {reckoned:.1f} s on the link")
            for name, figures in (("after, first view", after[page]),
                                  ("after, made before", again[page])):
                print(f"{name}: {page} page: {figures['bytes']} bytes in "
                      f"{len(figures['images'])} requests, loaded in {figures['ms']} ms "
                      "on the link")


class SampleTemplatesHtmlTest(unittest.TestCase):
    """The sample pair's pages are valid HTML, all of them; the classic
    pair's where the markup is theirs.

    Every page of the sample pair that a visitor can reach from the list
    is checked with the Nu Html Checker, and no message but an info may
    come back; with albums on, so are the album pages of ALBUM_PICTURES.
    The page of a name the gallery does not show is one of them, and so
    are pages whose addresses hold names with blanks.

    The classic pair: the pages the program builds from it are checked,
    and so are the templates with each tag replaced by valid
    stand-in markup. What the checker says of a place inside the program's
    replacements is the program's markup, not the templates': the list
    fragment puts the banner's and the page bar's <p> into the <table>
    (where the checker stops reading the page: "Cannot recover"), and its
    <img> carry no alt text. Those messages are printed and left out of
    the verdict; every other one fails the test. A deliberately broken page
    checks that a fault of ours is found."""

    # (what, PATH_INFO, query), over the test pictures and "c d.jpg" two to
    # a page: five list pages, "50% off.jpg" the first picture, "tide
    # pool.GIF" the last, beach and "sea view" with a caption, names with
    # blanks, a name the gallery does not show, and a picture in a folder of
    # the folder, shown but without a place or neighbours.
    SAMPLE_PAGES = [("list page 1", "/list", ""), ("a middle list page", "/page", "p=2"),
                    ("the last list page", "/page", "p=5"),
                    ("the first picture", "/50% off.jpg", "p=1"),
                    ("a middle picture with a caption", "/beach.gif", "p=2"),
                    ("a name with a blank", "/c d.jpg", "p=2"),
                    ("a middle picture without", "/cliff.JPG", "p=3"),
                    ("a name that needs escaping", "/fish&chips.jpg", "p=4"),
                    ("a picture with a caption that needs escaping", "/sea view.jpg", "p=4"),
                    ("the last picture", "/tide pool.GIF", "p=5"),
                    ("a picture not in the list", "/sub/inner.jpg", "p=1"),
                    ("a name the gallery does not show", "/none.jpg", "")]
    # (what, PATH_INFO, query) over ALBUM_PICTURES with albums on, two
    # pictures to a page: list pages with album cards, with and without
    # covers, with the album trail, of an album of albums only; pictures in
    # albums with their trail, and one of the top album without one.
    ALBUM_PAGES = [("the top list page with its album cards", "/list", ""),
                   ("an album's list page, with an album card", "/list/2024", ""),
                   ("an album's last list page", "/page/2024", "p=2"),
                   ("an album of albums only", "/list/2023", ""),
                   ("an album in an album", "/list/2024/alps", ""),
                   ("a picture in an album", "/2024/cliff.JPG", "p=1"),
                   ("a PNG in an album in an album", "/2024/alps/glacier.png", "p=1"),
                   ("a picture with a caption in an album in an album",
                    "/2024/alps/sea_view.jpg", "p=1"),
                   ("a picture of the top album, albums on", "/aurora.jpg", "p=1")]

    # The tags replaced by markup like the program's, but valid.
    STAND_INS = {
        "listtemplate.html": {"<#filelist>": '<tr><td><a href="/cgi-bin/gallery.cgi/x.jpg?p=1">'
                                             '<img src="/pictures/thumbnails/x.jpg" alt=""'
                                             ' width=160 height=120><br>x.jpg</a></td></tr>'},
        "picturetemplate.html": {"<#picture>": '<img src="/pictures/x.jpg" alt="" width="800"'
                                               ' height="600">',
                                 "<#extratext>": "A <b>caption</b>",
                                 "<#mainlist>": "/cgi-bin/gallery.cgi/list"},
    }
    PAGES = [("listtemplate.html", "/list", ""), ("listtemplate.html", "/page", "p=2"),
             ("picturetemplate.html", "/beach.gif", "p=1"),
             ("picturetemplate.html", "/none.jpg", "")]

    def setUp(self):
        lacking = [what for what, there in (("java", shutil.which("java")),
                                            ("vnu-jar (run npm ci in tests/browser)",
                                             os.path.exists(VNU_JAR))) if not there]
        if lacking:
            self.skipTest("not installed: " + ", ".join(lacking))
        self.site = servers.Site()
        self.addCleanup(self.site.remove)
        for name, text in CAPTIONS.items():
            self.site.write_picture_file(name, text)
        self.folder = tempfile.mkdtemp(prefix="gallery-vnu-")
        self.addCleanup(shutil.rmtree, self.folder)

    def page(self, path_info, query, site=None):
        """The page as the program of `site` (self.site unless told) writes
        it, without a header block."""
        out, _ = (site or self.site).run_cgi(
            {"REQUEST_METHOD": "GET", "PATH_INFO": path_info, "QUERY_STRING": query,
             "HTTP_HOST": "127.0.0.1:8080", "SCRIPT_NAME": SCRIPT})
        return out.decode("utf-8")

    def template(self, name):
        with open(os.path.join(servers.CLASSIC_TEMPLATES, name), encoding="utf-8") as f:
            return f.read()

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def sample_site(self):
        """The test pictures, "c d.jpg" and "fish&chips.jpg" beside them and
        "sub/inner.jpg" below, with the captions, under the sample pair,
        two pictures to a page."""
        pictures = os.path.join(self.folder, "pictures")
        shutil.copytree(servers.TEST_PICTURES, pictures)
        aurora = os.path.join(pictures, "aurora.jpg")
        shutil.copy2(aurora, os.path.join(pictures, "c d.jpg"))
        shutil.copy2(aurora, os.path.join(pictures, "thumbnails", "c d.jpg"))
        shutil.copy2(aurora, os.path.join(pictures, "fish&chips.jpg"))
        os.mkdir(os.path.join(pictures, "sub"))
        shutil.copy2(aurora, os.path.join(pictures, "sub", "inner.jpg"))
        site = servers.Site(pictures=pictures, templates=servers.EXAMPLES)
        self.addCleanup(site.remove)
        for name, text in CAPTIONS.items():
            site.write_picture_file(name, text)
        self.settings = {"PicFilePath": site.pictures_dir, "PicURLPath": servers.PICTURES_URL,
                         "PicsRow": "2", "ImagesPage": "2", "SmallX": "80", "SmallY": "60",
                         "MainX": "240", "MainY": "180"}
        site.write_settings(self.settings)
        return site

    def test_every_page_of_the_sample_pair_is_valid_html(self):
        self.site = self.sample_site()
        documents = {}  # path -> what it is
        for i, (what, path_info, query) in enumerate(self.SAMPLE_PAGES):
            documents[self.write(f"sample{i}.html", self.page(path_info, query))] = what
        canary = self.write("canary.html", self.page("/beach.gif", "p=2").replace(
            "<figure>", "<figure><div>", 1))
        empty = os.path.join(self.folder, "empty")
        os.mkdir(empty)
        self.site.write_settings(dict(self.settings, PicFilePath=empty))
        documents[self.write("sample-empty.html", self.page("/list", ""))] = \
            "the list page of an empty folder"
        albums = album_site(os.path.join(self.folder, "albums"))
        self.addCleanup(albums.remove)
        for i, (what, path_info, query) in enumerate(self.ALBUM_PAGES):
            documents[self.write(f"album{i}.html", self.page(path_info, query, albums))] = what
        # With made thumbnails and previews: the cells' srcset, the preview.
        albums.write_settings(dict(ALBUM_SETTINGS, PicFilePath=albums.pictures_dir,
                                   PicURLPath=servers.PICTURES_URL, Thumbnails="make",
                                   PreviewSize=PHONE_PREVIEW))
        for i, (what, path_info, query) in enumerate(self.ALBUM_PAGES):
            documents[self.write(f"made{i}.html", self.page(path_info, query, albums))] = \
                what + ", thumbnails and previews made"

        found = nu_messages([*documents, canary])
        verdicts = {}
        for path, messages in found.items():
            verdicts[path] = []
            for message in messages:
                if message["type"] == "info" and message.get("subType") != "warning":
                    continue
                what = documents.get(path, os.path.basename(path))
                print(f"{what}: {message['type']}: {message['message']} "
                      f"(line {message['lastLine']}, column {message['lastColumn']})")
                verdicts[path].append(message["message"])
        self.assertTrue(verdicts.pop(canary), "the checker found no fault in the broken page")
        for path, messages in verdicts.items():
            self.assertEqual(messages, [], documents[path])
        print(f"{len(documents)} pages of the sample pair: no errors, no warnings")

    def test_the_classic_templates_are_valid_html_where_the_markup_is_theirs(self):
        # path -> (what it is, its text, its template or None when all of
        # it is the templates' own)
        documents = {}
        for i, (name, path_info, query) in enumerate(self.PAGES):
            text = self.page(path_info, query)
            what = f"{name} as {path_info}{'?' + query if query else ''}"
            documents[self.write(f"page{i}.html", text)] = (what, text, self.template(name))
        for name, stand_ins in self.STAND_INS.items():
            text = self.template(name)
            for tag, markup in stand_ins.items():
                self.assertIn(tag, text)
                text = text.replace(tag, markup)
            documents[self.write(f"stand-ins-{name}", text)] = (f"{name} with stand-ins",
                                                                 text, None)
        # An element left open in the template's own text.
        def broken(text):
            return text.replace("<figure>", "<figure><div>", 1)
        canary_text = broken(self.page("/beach.gif", "p=1"))
        canary = self.write("canary.html", canary_text)
        documents[canary] = ("a broken picture page", canary_text,
                             broken(self.template("picturetemplate.html")))

        found = nu_messages(list(documents))
        ours = {}
        for path, (what, text, template) in documents.items():
            spans = program_spans(template, text) if template else []
            ours[path] = []
            for message in found[path]:
                if message["type"] == "info" and message.get("subType") != "warning":
                    continue
                at = offset(text, message["lastLine"], message["lastColumn"])
                whose = ("the program's" if any(start <= at < end for start, end in spans)
                         else "ours")
                print(f"{what}: {whose}: {message['type']}: {message['message']} "
                      f"(line {message['lastLine']}, column {message['lastColumn']})")
                if whose == "ours":
                    ours[path].append(message["message"])
        self.assertTrue(ours.pop(canary), "the checker found no fault in the broken page")
        for path, messages in ours.items():
            self.assertEqual(messages, [], documents[path][0])


if __name__ == "__main__":
    unittest.main()
