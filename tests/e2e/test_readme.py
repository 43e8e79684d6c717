"""The documents say what the tree holds.

The README's server snippets are the ones the end-to-end tests run: the
tests fill conf/*.conf with the paths of a throw-away site; the README
shows the same files filled with the paths of an ordinary installation.
The code map (docs/ARCHITECTURE.md) names every source file of the program,
and no file that is gone.
"""

import os
import re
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
                                 "lighttpd-gallery-node.conf", "lighttpd-gallery.conf",
                                 "nginx-gallery-fastcgi.conf", "nginx-gallery.conf",
                                 "nginx-proxy-cache.conf", "nginx-proxy-site.conf",
                                 "spawn-fcgi-gallery.sh"])
        for name in names:
            with self.subTest(name=name):
                text = servers.snippet(name, servers.README_VALUES)
                block = "\n".join("    " + line if line else ""
                                  for line in text.rstrip("\n").split("\n"))
                self.assertIn("\n" + block + "\n", readme)
                self.assertNotIn("@", text)


class CodeMapTest(unittest.TestCase):
    FOLDERS = ("app", "gallery", "runtime", "scrambler")

    def test_the_code_map_names_every_source_file_and_no_other(self):
        with open(os.path.join(servers.SOURCE_ROOT, "docs", "ARCHITECTURE.md"),
                  encoding="utf-8") as f:
            code_map = f.read()
        on_disk = set()
        for folder in self.FOLDERS:
            for name in os.listdir(os.path.join(servers.SOURCE_ROOT, folder)):
                if name.endswith((".h", ".cpp")):
                    on_disk.add(folder + "/" + name)
        self.assertTrue(on_disk)
        named = set(re.findall(r"`((?:%s)/[\w.-]+\.(?:h|cpp))`" % "|".join(self.FOLDERS),
                               code_map))
        self.assertEqual(sorted(on_disk - named), [], "files the code map leaves out")
        self.assertEqual(sorted(named - on_disk), [], "files the code map names that are gone")


if __name__ == "__main__":
    unittest.main()
