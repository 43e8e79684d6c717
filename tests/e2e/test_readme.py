"""The documents say what the tree holds.

The server snippets in docs/ are the ones the end-to-end tests run: the
tests fill conf/*.conf with the paths of a throw-away site; docs/servers.md
and docs/caching.md show the same files filled with the paths of an
ordinary installation. The code map (docs/ARCHITECTURE.md) names every
source file of the program, and no file that is gone. The sample templates
of examples/ keep to what docs/templates.md asks of a template: no tag
where the page does not read its text as HTML text or an attribute value.
The README's quick start is run as written, into a throw-away prefix.
"""

import os
import pwd
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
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


def quick_start_commands():
    """The commands of the README's quick start, each as its words, in
    their order: the lines of the code blocks in its numbered steps."""
    readme = read_document("README.md")
    start = readme.index("## Quick start\n")
    section = readme[start:readme.index("\n## ", start + 1)]
    return [shlex.split(line) for line in re.findall(r"^ {7}(\S.*)$", section, re.M)]


class QuickStartTest(unittest.TestCase):
    """Each step of the quick start as the README writes it, with the
    build under test for `build` and a throw-away folder for the install
    prefix and the picture folder: the program alone is what the build
    step asks for, the installed program finds its settings, the thumbnail
    step makes thumbnails, and the check, as the web server's user where
    this runs as root, passes and names a picture's address."""

    PREFIX = "/usr/local"
    PICTURES = "/var/www/pictures"

    def setUp(self):
        self.build = os.environ.get("GALLERY_BUILD_DIR")
        if not self.build:
            self.fail("GALLERY_BUILD_DIR must name the build folder")
        self.commands = quick_start_commands()
        self.root = tempfile.mkdtemp(prefix="gallery-quick-start-")
        self.addCleanup(shutil.rmtree, self.root)
        os.chmod(self.root, 0o755)  # for the web server's user
        self.prefix = os.path.join(self.root, "usr")
        self.pictures = os.path.join(self.root, "pictures")

    def command(self, first_words):
        """The quick start's one command that starts with `first_words`,
        with the throw-away folders for the README's."""
        found = [c for c in self.commands if c[:len(first_words)] == first_words]
        self.assertEqual(len(found), 1, (first_words, self.commands))
        return [word.replace(self.PREFIX, self.prefix).replace(self.PICTURES, self.pictures)
                for word in found[0]]

    def run_step(self, words, **kwargs):
        result = subprocess.run(words, cwd=servers.SOURCE_ROOT, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, **kwargs)
        self.assertEqual(result.returncode, 0, (words, result.stdout))
        return result.stdout

    def test_the_build_step_builds_the_program_alone(self):
        configure = self.command(["cmake", "-S"])
        self.assertIn("-DGALLERY_TESTS=OFF", configure)
        self.assertIn('option(GALLERY_TESTS "Build the test suite" ON)',
                      read_document("CMakeLists.txt"))
        self.assertIn("if(GALLERY_TESTS)\n  enable_testing()\n  add_subdirectory(tests)",
                      read_document("CMakeLists.txt"))
        self.assertEqual(self.command(["cmake", "--build"]), ["cmake", "--build", "build"])

    def test_install_thumbnails_and_check_as_written(self):
        cmake = os.environ.get("CMAKE_COMMAND", "cmake")
        install = self.command(["cmake", "--install"])
        self.assertEqual(install[2], "build")
        self.run_step([cmake, "--install", self.build] + install[3:])
        edit = self.command(["editor"])
        settings = edit[1]
        shutil.copytree(servers.TEST_PICTURES, self.pictures,
                        ignore=shutil.ignore_patterns("thumbnails"))
        with open(settings, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("PicFilePath=" + self.PICTURES + "\n", text)
        with open(settings, "w", encoding="utf-8") as f:
            f.write(text.replace("PicFilePath=" + self.PICTURES,
                                 "PicFilePath=" + self.pictures))
        thumbnails = self.command([self.PREFIX + "/lib/cgi-bin/gallery/gallery.cgi",
                                   "--make-thumbnails"])
        self.assertEqual(thumbnails[0], os.path.join(os.path.dirname(settings), "gallery.cgi"))
        # The picture program is built, and installed, only with libvips.
        if os.path.exists(os.path.join(self.build, "gallery-pictures")):
            self.run_step(thumbnails)
            self.assertTrue(os.listdir(os.path.join(self.pictures, "thumbnails")))
        check = self.command(["runuser"])
        self.assertEqual(check[:4], ["runuser", "-u", "www-data", "--"])
        self.assertEqual(check[4:], [os.path.join(os.path.dirname(settings), "gallery.cgi"),
                                     "--check"])
        # As the web server's user where this can be done, as this user
        # elsewhere: the check is the same but for the permissions it meets.
        if os.geteuid() != 0 or not shutil.which("runuser"):
            check = check[4:]
        else:
            try:
                pwd.getpwnam("www-data")
            except KeyError:
                check = check[4:]
        for folder, _, _ in os.walk(self.pictures):
            os.chmod(folder, 0o755)
        report = self.run_step(check, env={"PATH": os.environ.get("PATH", "")})
        lines = report.splitlines()
        self.assertEqual(lines[-1], "gallery.cgi --check: both pages can be served", report)
        self.assertIn("try: open http://YOUR-SITE/pictures/50%25%20off.jpg (your site's "
                      "address for YOUR-SITE): it must show " + self.pictures +
                      "/50% off.jpg, else the web server does not serve the picture folder at "
                      "PicURLPath and the pages show no pictures", lines)
        self.assertFalse([line for line in lines if line.startswith(("error:", "warning:"))],
                         report)

    def test_the_address_to_open_is_the_list_page(self):
        readme = read_document("README.md")
        self.assertIn("6. Open `http://YOUR-SITE" + servers.SCRIPT_URL + "/list`.", readme)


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
