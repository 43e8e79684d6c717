"""The documents say what the tree holds.

The server snippets in docs/ are the ones the end-to-end tests run: the
tests fill conf/*.conf with the paths of a throw-away site; docs/servers.md
and docs/caching.md show the same files filled with the paths of an
ordinary installation. The code map (docs/ARCHITECTURE.md) names every
source file of the program, and no file that is gone. The sample templates
of examples/ keep to what docs/templates.md asks of a template: no tag
where the page does not read its text as HTML text or an attribute value.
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
        "apache-gallery-fcgid.conf": "docs/servers.md",
        "apache-gallery-proxy-fcgi.conf": "docs/servers.md",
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


# A tag opens with "<", any blanks (bytes 1 to 32) and "#", as the gallery
# reads templates.
TAG = re.compile(r"<[\x01-\x20]*#")
# The places where a tag's text, escaped for HTML text and attributes, would
# still end the place or be read as code: a comment, a CSS comment, a style
# sheet, a script and an event attribute. Each runs to the end of the text
# when it is not closed, as a browser reads it.
UNESCAPED_PLACES = [re.compile(pattern, re.S | re.I) for pattern in (
    r"<!--.*?(?:-->|\Z)", r"/\*.*?(?:\*/|\Z)", r"<style\b.*?(?:</style|\Z)",
    r"<script\b.*?(?:</script|\Z)",
    r"\son[a-z]+[\x01-\x20]*=[\x01-\x20]*(?:\"[^\"]*\"?|'[^']*'?|[^\s>]*)")]


def tags_in_unescaped_places(text):
    """The line number and text of every tag of `text` that stands in one
    of UNESCAPED_PLACES, in the text's order. Each kind of place is looked
    for on its own, so that one cannot hide another (a "/*" in a link
    before a style sheet)."""
    found = set()
    for places in UNESCAPED_PLACES:
        for place in places.finditer(text):
            found.update(tag.start() for tag in TAG.finditer(text, place.start(), place.end()))
    return [(text.count("\n", 0, at) + 1, text[at:text.find(">", at) + 1])
            for at in sorted(found)]


class SampleTemplatesTest(unittest.TestCase):
    # Text -> the tags found in a place that does not escape them.
    CASES = [
        ("<p><#name></p><!-- a comment --><a href=\"<#prev>\" title='<#name>'>", []),
        ("<title><#name></title><style>h1 { color: red }</style>", []),
        ("<!-- <#albums> -->", [(1, "<#albums>")]),
        ("<!--\n\n< #albums>", [(3, "< #albums>")]),
        ("<style>\n/* <#name> */</style>", [(2, "<#name>")]),
        ("<STYLE>h1::before { content: '<#name>' }</STYLE>", [(1, "<#name>")]),
        ("<script>const name = \"<#name>\";</script>", [(1, "<#name>")]),
        ("<p>/* <#count> */</p>", [(1, "<#count>")]),
        ("<img alt=\"\" onerror=\"show('<#name>')\">", [(1, "<#name>")]),
        ("<a onclick=f(<#index>)>", [(1, "<#index>")]),
        ("<a href=\"/*\">x</a><style>*/ h1::before { content: \"<#count>\" }</style>",
         [(1, "<#count>")]),
    ]

    def test_the_check_finds_tags_in_each_place(self):
        for text, found in self.CASES:
            with self.subTest(text=text):
                self.assertEqual(tags_in_unescaped_places(text), found)

    def test_no_sample_template_has_a_tag_where_it_is_not_escaped(self):
        examples = os.path.join(servers.SOURCE_ROOT, "examples")
        templates = sorted(os.path.relpath(os.path.join(parent, name), examples)
                           for parent, _, names in os.walk(examples)
                           for name in names if name.endswith(".html"))
        for pair in ("", "classic/"):
            for name in ("listtemplate.html", "picturetemplate.html"):
                self.assertIn(pair + name, templates)
        for name in templates:
            with self.subTest(template=name):
                with open(os.path.join(examples, name), encoding="utf-8") as f:
                    self.assertEqual(tags_in_unescaped_places(f.read()), [])


if __name__ == "__main__":
    unittest.main()
