"""The documents say what the tree holds.

The server snippets in docs/ are the ones the end-to-end tests run: the
tests fill conf/*.conf with the paths of a throw-away site; docs/servers.md
and docs/caching.md show the same files filled with the paths of an
ordinary installation. The code map (docs/ARCHITECTURE.md) names every
source file of the program, and no file that is gone.
"""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import servers  # noqa: E402


def read_document(name):
    """The text of a document of the tree, by its path from the top."""
    with open(os.path.join(servers.SOURCE_ROOT, name), encoding="utf-8") as f:
        return f.read()


def indented_block(text):
    """text as a Markdown code block: each line indented by four blanks."""
    return "\n" + "\n".join("    " + line if line else ""
                             for line in text.rstrip("\n").split("\n")) + "\n"


class ReadmeSnippetsTest(unittest.TestCase):
    # Each snippet of conf/ and the page that shows it.
    SHOWN_IN = {
        "apache-gallery.conf": "docs/servers.md",
        "lighttpd-gallery-fastcgi.conf": "docs/servers.md",
        "lighttpd-gallery-node.conf": "docs/caching.md",
        "lighttpd-gallery.conf": "docs/servers.md",
        "nginx-gallery-fastcgi.conf": "docs/servers.md",
        "nginx-gallery.conf": "docs/servers.md",
        "nginx-proxy-cache.conf": "docs/caching.md",
        "nginx-proxy-site.conf": "docs/caching.md",
        "spawn-fcgi-gallery.sh": "docs/servers.md",
    }

    def test_every_server_snippet_appears_in_the_docs_as_tested(self):
        self.assertEqual(sorted(os.listdir(servers.CONF)), sorted(self.SHOWN_IN))
        for name, page in sorted(self.SHOWN_IN.items()):
            with self.subTest(name=name):
                text = servers.snippet(name, servers.README_VALUES)
                self.assertIn(indented_block(text), read_document(page))
                self.assertNotIn("@", text)

    def test_the_readme_links_every_set_up_page(self):
        readme = read_document("README.md")
        for page in sorted(set(self.SHOWN_IN.values())):
            with self.subTest(page=page):
                self.assertIn("](" + page + "#", readme)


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
