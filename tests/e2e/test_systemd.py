"""The systemd units in examples/ are ones systemd accepts, and the service
starts the gallery as its FastCGI mode expects to be started.

systemd-analyze verify reads the units as systemd would load them; the
service's program is replaced by the built gallery.cgi, since verify
checks that it exists. Skipped where systemd-analyze is not installed.
"""

import configparser
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import servers  # noqa: E402

EXAMPLES = os.path.join(servers.SOURCE_ROOT, "examples")
UNITS = ("gallery-fastcgi.socket", "gallery-fastcgi.service")
INSTALLED_PROGRAM = "/usr/local/lib/cgi-bin/gallery/gallery.cgi"


def read_unit(name):
    parser = configparser.ConfigParser(strict=False, interpolation=None)
    parser.optionxform = str
    with open(os.path.join(EXAMPLES, name)) as f:
        parser.read_file(f)
    return parser


class SystemdUnitsTest(unittest.TestCase):
    def test_systemd_accepts_the_units(self):
        analyze = shutil.which("systemd-analyze")
        if analyze is None:
            self.skipTest("not installed: systemd-analyze")
        folder = tempfile.mkdtemp(prefix="gallery-units-")
        self.addCleanup(shutil.rmtree, folder)
        for name in UNITS:
            with open(os.path.join(EXAMPLES, name)) as f:
                text = f.read()
            if name.endswith(".service"):
                self.assertIn(INSTALLED_PROGRAM, text)
            with open(os.path.join(folder, name), "w") as f:
                f.write(text.replace(INSTALLED_PROGRAM, servers.gallery_cgi()))
        done = subprocess.run([analyze, "verify", "--man=no"] +
                              [os.path.join(folder, name) for name in UNITS],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, timeout=120)
        # Complaints about units of the machine itself are not ours.
        ours = [line for line in done.stdout.splitlines()
                if "gallery" in line or folder in line]
        self.assertEqual(ours, [], done.stdout)
        self.assertEqual(done.returncode, 0, done.stdout)

    def test_the_service_hands_the_socket_over_as_standard_input(self):
        socket_unit = read_unit("gallery-fastcgi.socket")
        service = read_unit("gallery-fastcgi.service")
        self.assertEqual(service["Service"]["StandardInput"], "socket")
        self.assertEqual(service["Service"]["ExecStart"], INSTALLED_PROGRAM)
        self.assertNotEqual(socket_unit["Socket"].get("Accept", "no"), "yes")
        # The socket the nginx and Apache snippets for the FastCGI mode
        # connect to.
        for name, connects in (("nginx-gallery-fastcgi.conf",
                                "fastcgi_pass unix:@FASTCGI_SOCKET@;"),
                               ("apache-gallery-proxy-fcgi.conf",
                                '"unix:@FASTCGI_SOCKET@|fcgi://localhost@SCRIPT_URL@"')):
            with open(os.path.join(servers.CONF, name)) as f:
                self.assertIn(connects, f.read(), name)
        self.assertEqual(socket_unit["Socket"]["ListenStream"],
                         servers.README_VALUES["FASTCGI_SOCKET"])

    def test_the_server_docs_show_the_units_as_they_are(self):
        with open(os.path.join(servers.SOURCE_ROOT, "docs", "servers.md"),
                  encoding="utf-8") as f:
            page = f.read()
        for name in UNITS:
            with open(os.path.join(EXAMPLES, name)) as f:
                text = f.read()
            block = "\n".join("    " + line if line else ""
                              for line in text.rstrip("\n").split("\n"))
            self.assertIn("\n" + block + "\n", page, name)


if __name__ == "__main__":
    unittest.main()
