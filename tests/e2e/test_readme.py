"""The README's server snippets are the ones the end-to-end tests run.

The tests fill conf/*.conf with the paths of a throw-away site; the README
shows the same files filled with the paths of an ordinary installation.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import servers  # noqa: E402


class ReadmeSnippetsTest(unittest.TestCase):
    def test_every_server_snippet_appears_in_the_readme_as_tested(self):
        with open(os.path.join(servers.SOURCE_ROOT, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        names = sorted(os.listdir(servers.CONF))
        self.assertEqual(names, ["apache-gallery.conf", "lighttpd-gallery-fastcgi.conf",
                                 "lighttpd-gallery.conf", "nginx-gallery-fastcgi.conf",
                                 "nginx-gallery.conf", "spawn-fcgi-gallery.sh"])
        for name in names:
            with self.subTest(name=name):
                text = servers.snippet(name, servers.README_VALUES)
                block = "\n".join("    " + line if line else ""
                                  for line in text.rstrip("\n").split("\n"))
                self.assertIn("\n" + block + "\n", readme)
                self.assertNotIn("@", text)


if __name__ == "__main__":
    unittest.main()
