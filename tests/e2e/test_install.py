"""`cmake --install` of the build under test into a throw-away prefix."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import servers  # noqa: E402
from servers import program_banner  # noqa: E402

SITE_FILES = ("gallery.ini", "listtemplate.html", "picturetemplate.html")


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.build = os.environ.get("GALLERY_BUILD_DIR")
        self.cmake = os.environ.get("CMAKE_COMMAND", "cmake")
        if not self.build:
            self.fail("GALLERY_BUILD_DIR must name the build folder")
        self.prefix = tempfile.mkdtemp(prefix="gallery-install-")
        self.addCleanup(shutil.rmtree, self.prefix)
        self.cgi_dir = os.path.join(self.prefix, "lib", "cgi-bin", "gallery")

    def install(self):
        result = subprocess.run(
            [self.cmake, "--install", self.build, "--prefix", self.prefix],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(result.returncode, 0, result.stdout)
        return result.stdout

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_layout(self):
        self.install()
        expected = {
            "lib/cgi-bin/gallery/gallery.cgi": 0o755,
            "share/doc/gallery/examples/gallery.ini": 0o644,
            "share/doc/gallery/examples/listtemplate.html": 0o644,
            "share/doc/gallery/examples/picturetemplate.html": 0o644,
            "share/doc/gallery/examples/classic/listtemplate.html": 0o644,
            "share/doc/gallery/examples/classic/picturetemplate.html": 0o644,
            "share/doc/gallery/examples/gallery-fastcgi.socket": 0o644,
            "share/doc/gallery/examples/gallery-fastcgi.service": 0o644,
        }
        expected.update({f"lib/cgi-bin/gallery/{n}": 0o644 for n in SITE_FILES})
        # The picture program, beside gallery.cgi, where the build has it
        # (it needs libvips).
        if os.path.exists(os.path.join(self.build, "gallery-pictures")):
            expected["lib/cgi-bin/gallery/gallery-pictures"] = 0o755
        found = {}
        for folder, _, files in os.walk(self.prefix):
            for name in files:
                path = os.path.join(folder, name)
                found[os.path.relpath(path, self.prefix)] = stat.S_IMODE(
                    os.stat(path).st_mode)
        self.assertEqual(found, expected)
        self.assertEqual(self.read(os.path.join(self.cgi_dir, "gallery.cgi")),
                         self.read(servers.gallery_cgi()))
        docs = os.path.join(self.prefix, "share", "doc", "gallery", "examples")
        copies = [(os.path.join(self.cgi_dir, name), os.path.join(servers.EXAMPLES, name))
                  for name in SITE_FILES]
        copies += [(os.path.join(docs, name), os.path.join(servers.EXAMPLES, name))
                   for name in SITE_FILES]
        copies += [(os.path.join(docs, "classic", name),
                    os.path.join(servers.CLASSIC_TEMPLATES, name))
                   for name in ("listtemplate.html", "picturetemplate.html")]
        for installed, example in copies:
            with self.subTest(installed=os.path.relpath(installed, self.prefix)):
                self.assertEqual(self.read(installed), self.read(example))

    def test_a_second_install_keeps_the_owners_settings_and_templates(self):
        self.install()
        for name in SITE_FILES:
            with open(os.path.join(self.cgi_dir, name), "w") as f:
                f.write(f"the owner's own {name}\n")
        output = self.install()
        for name in SITE_FILES:
            with self.subTest(name=name):
                path = os.path.join(self.cgi_dir, name)
                self.assertEqual(self.read(path), f"the owner's own {name}\n".encode())
                self.assertIn(f"Kept: {path}", output)

    def test_the_installed_program_reads_the_files_beside_it(self):
        self.install()
        pictures = tempfile.mkdtemp(prefix="gallery-install-pictures-")
        self.addCleanup(shutil.rmtree, pictures)
        ini = os.path.join(self.cgi_dir, "gallery.ini")
        text = self.read(ini).decode().replace("PicFilePath=/var/www/pictures",
                                               f"PicFilePath={pictures}")
        with open(ini, "w") as f:
            f.write(text)
        result = subprocess.run(
            [os.path.join(self.cgi_dir, "gallery.cgi")],
            env={"SERVER_PROTOCOL": "HTTP/1.1", "REQUEST_METHOD": "GET",
                 "PATH_INFO": "/list", "HTTP_HOST": "127.0.0.1",
                 "SCRIPT_NAME": "/cgi-bin/gallery.cgi"},
            stdout=subprocess.PIPE, check=True)
        head, _, body = result.stdout.partition(b"\r\n\r\n")
        self.assertEqual(head, b"Status: 200 OK\r\nContent-Type: text/html\r\n"
                               b"Content-Length: %d\r\nContent:" % len(body))
        # The sample list template on an empty picture folder: no page, a
        # count of none, and the thumbnails' own word for it; the sample
        # settings' albums, none there, and no album trail on the top album,
        # named by the sample settings' Title line.
        expected = self.read(os.path.join(self.cgi_dir, "listtemplate.html"))
        for tag, text in ((b"<#banner>", program_banner()), (b"<#page>", b""),
                          (b'<#albumname else="Pictures">', b"Pictures"),
                          (b"<#pagecount>", b""), (b"<#count>", b"0"),
                          (b"<#thumbnails>", b"<p>No images found</p>"),
                          (b"<#pagebar>", b""), (b"<#albums>", b""), (b"<#albumpath>", b"")):
            self.assertIn(tag, expected)
            expected = expected.replace(tag, text)
        self.assertEqual(body, expected)


if __name__ == "__main__":
    unittest.main()
