"""The installed gallery under real web servers, checked over HTTP.

Each server class starts one server on a free loopback port in front of a
throw-away site (see servers.py) and checks, byte for byte, what a client
receives: the status line, the header fields and the body, and for one
failure the line the gallery leaves in the server's log. The expected
pages are the very bytes the site's gallery.cgi writes when this test runs
it as a CGI program with the variables the server passes it, each checked
to be the page meant (its page number, its way back, its caption); that
they are the right pages to the byte, the program's own tests hold.

The servers differ in how they pass the gallery's header block on; each
class states its server's ways in a few attributes, and the checks are the
same for all.

Every check also runs against the gallery as a FastCGI responder, under
lighttpd's mod_fastcgi, under nginx with spawn-fcgi, and under Apache
through mod_proxy_fcgi (with spawn-fcgi) and through mod_fcgid. There, each
request goes to two servers of the same kind in front of the same site: the
FastCGI one on 127.0.0.1 and a CGI one on the same port of 127.0.0.2, both
named 127.0.0.1:PORT in the Host field. The two answers must be the same bytes,
status line, header fields and body, but for the time in Date (and, under
Apache, the framing it chooses for each answer).
"""

import os
import re
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import servers  # noqa: E402

SCRIPT = servers.SCRIPT_URL
HTTP_DATE = re.compile(r"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|"
                       r"Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT$")

# The test pictures in the gallery's order, and which of them have a
# thumbnail; with four to a page and two to a row they fill two pages.
PICTURES = ["50% off.jpg", "aurora.jpg", "beach.gif", "cliff.JPG",
            "dune.jpg", "sea view.jpg", "tide pool.GIF"]
WITHOUT_THUMBNAIL = {"dune.jpg", "tide pool.GIF"}
CAPTIONS = {
    "beach.html": b"A grey <b>beach</b> at low tide\nwith the sea far out",
    "sea view.html": b"Looking west & out to sea",
}

PASSWD_LINE = b"root:x:0:0"


def caption_lines(data):
    """A caption as the picture page carries it: every line ended by CR LF."""
    lines = re.split(rb"\r\n|\r|\n", data)
    if lines and lines[-1] == b"":
        lines.pop()
    return b"".join(line + b"\r\n" for line in lines)


class GalleryUnderServer:
    """The checks; mixed into one unittest.TestCase per server."""

    server_class = None
    # Whether the server passes on the gallery's Content-Length (True), may
    # replace it with chunked framing ("maybe"), and keeps the empty
    # "Content:" line; whether the status line keeps the gallery's reason.
    keeps_content_length = True
    keeps_content_line = True
    keeps_reason = True
    server_header = None  # a regular expression
    # Header fields the server adds to a CGI answer of status 200.
    extra_200_headers = ()
    # For the gallery as a FastCGI responder: the same server running it as
    # a CGI program, whose answers must be the same.
    cgi_twin_class = None
    # The file in the server's folder that gets the gallery's log lines.
    program_log = "error.log"

    @classmethod
    def setUpClass(cls):
        missing = cls.server_class.missing()
        if cls.cgi_twin_class:
            missing += cls.cgi_twin_class.missing()
        if missing:
            raise unittest.SkipTest("not installed: " + ", ".join(sorted(set(missing))))
        cls.site = servers.Site()
        for name, text in CAPTIONS.items():
            cls.site.write_picture_file(name, text)
        cls.server = cls.server_class(cls.site)
        cls.twin = None
        try:
            if cls.cgi_twin_class:
                cls.twin = cls.cgi_twin_class(cls.site, "127.0.0.2")
                servers.start_on_one_port(cls.server, cls.twin)
            else:
                cls.server.start()
        except BaseException:
            cls.site.remove()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        if cls.twin:
            cls.twin.stop()
        cls.site.remove_checking_none_left()

    # --- the expected pages ------------------------------------------------
    # Each as `server` (by default the class's) must send it: the page the
    # site's gallery.cgi writes, run here as a CGI program with the
    # variables that server passes it, every absolute address starting
    # with its scheme and host.

    def origin(self, server=None):
        """https when the server tells the gallery the request came over TLS."""
        server = server or self.server
        return f"{'https' if server.https else 'http'}://{server.host}"

    def cgi_page(self, path_info, query, server=None):
        """The page, without its header block, of a status 200 answer."""
        server = server or self.server
        variables = {"GATEWAY_INTERFACE": "CGI/1.1", "SERVER_PROTOCOL": "HTTP/1.1",
                     "REQUEST_METHOD": "GET", "SCRIPT_NAME": SCRIPT,
                     "PATH_INFO": path_info, "QUERY_STRING": query,
                     "HTTP_HOST": server.host}
        if server.https:
            variables["HTTPS"] = "on"
        out, _ = self.site.run_cgi(variables)
        head, _, page = out.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"Status: 200 OK\r\n"), head)
        return page

    def list_page(self, page, server=None):
        body = self.cgi_page("/page", f"p={page}", server)
        # The page asked for: its number is the one the page bar leaves
        # unlinked, and it shows its share of the pictures.
        self.assertIn(f"[{page}]".encode(), body)
        self.assertEqual(body.count(b'<img src="'), len(PICTURES[(page - 1) * 4:page * 4]))
        return body

    def picture_page(self, path_info, query, back, caption=b"", shown=True, server=None):
        """The picture page of `path_info`: its way back leads to `back`
        (after the script's name), it shows the picture (or, unless
        `shown`, says that the name is invalid), and it carries `caption`."""
        body = self.cgi_page(path_info, query, server)
        self.assertIn(f"{self.origin(server)}{SCRIPT}{back}".encode(), body)
        self.assertEqual(b"Invalid Picture Name" in body, not shown)
        self.assertIn(caption_lines(caption), body)
        return body

    def invalid_picture_page(self):
        return self.picture_page("", "", "/list", shown=False)

    # --- checks of what arrived ---------------------------------------------

    def assert_response(self, response, status, body, method="GET"):
        """The exact status line, header fields and body of a gallery
        answer as this server passes it on."""
        code, reason = status.split(" ", 1)
        if not self.keeps_reason:
            reason = {"200": "OK", "500": "Internal Server Error"}[code]
        self.assertEqual(response.status_line, f"HTTP/1.1 {code} {reason}")
        expected = {("content-type", "text/html"), ("connection", "close")}
        if self.keeps_content_line:
            expected.add(("content", ""))
        if code == "200":
            expected.update(self.extra_200_headers)
        length = ("content-length", str(len(body)))
        if self.keeps_content_length is True:
            expected.add(length)
        elif response.chunked and method == "GET":
            expected.add(("transfer-encoding", "chunked"))
        elif any(n.lower() == "content-length" for n, _ in response.headers):
            expected.add(length)
        # else: a HEAD answer without a length, or a GET answer ended by
        # closing the connection (we asked for Connection: close).
        got = set()
        for name, value in response.headers:
            name = name.lower()
            if name == "date":
                self.assertRegex(value, HTTP_DATE)
            elif name == "server":
                self.assertRegex(value, self.server_header)
            else:
                got.add((name, value))
        self.assertEqual(sorted(got), sorted(expected))
        self.assertEqual(sorted(n.lower() for n, _ in response.headers if n.lower() in (
            "date", "server")), ["date", "server"])
        self.assertEqual(response.body, body if method == "GET" else b"")

    def get(self, target, method="GET", extra_headers=()):
        response = servers.request(self.server.port, target, method,
                                   extra_headers=extra_headers)
        if self.twin:
            cgi = servers.request(self.twin.port, target, method,
                                  extra_headers=extra_headers,
                                  address=self.twin.address)
            self.assert_same_answer(response, cgi)
        return response

    def assert_same_answer(self, fastcgi, cgi):
        """The FastCGI answer is the CGI answer to the byte, but for the
        time in Date (the two may straddle a second). A server that may
        send a page chunked (keeps_content_length "maybe") chooses the
        framing of each answer by itself, whichever way the gallery runs:
        there the pages are compared after their framing is taken off,
        each Content-Length checked against its page."""
        framing_varies = self.keeps_content_length is not True

        def split(response):
            head, _, body = response.raw.partition(b"\r\n\r\n")
            if framing_varies:
                body = response.body
            lines = []
            for line in head.split(b"\r\n"):
                name, _, value = line.partition(b":")
                if name.lower() == b"date":
                    self.assertRegex(value.decode("latin-1").strip(), HTTP_DATE)
                    line = name + b": (a date)"
                elif framing_varies and name.lower() == b"content-length":
                    if body:  # not a HEAD answer
                        self.assertEqual(int(value), len(body), response.raw)
                    continue
                elif framing_varies and name.lower() == b"transfer-encoding":
                    self.assertEqual(value.strip(), b"chunked")
                    continue
                lines.append(line)
            return lines, body
        fastcgi_head, fastcgi_body = split(fastcgi)
        cgi_head, cgi_body = split(cgi)
        self.assertEqual(fastcgi_head, cgi_head)
        self.assertEqual(fastcgi_body, cgi_body)

    # --- the pages ----------------------------------------------------------

    def test_list_pages(self):
        cases = [
            (f"{SCRIPT}/list", 1),
            (f"{SCRIPT}/page?p=2", 2),
            (f"{SCRIPT}/page?p=1", 1),
            (f"{SCRIPT}/LIST?p=2", 2),
            (f"{SCRIPT}/page?p=x", 1),
        ]
        for target, page in cases:
            with self.subTest(target=target):
                self.assert_response(self.get(target), "200 OK", self.list_page(page))

    def test_picture_pages(self):
        cases = [
            # target, PATH_INFO the gallery must see, way back, caption file
            (f"{SCRIPT}/beach.gif?p=1", "/beach.gif", "/page?p=1", "beach.html"),
            (f"{SCRIPT}/sea%20view.jpg?p=2", "/sea view.jpg", "/page?p=2", "sea view.html"),
            (f"{SCRIPT}/50%25%20off.jpg?p=1", "/50% off.jpg", "/page?p=1", None),
            (f"{SCRIPT}/tide%20pool.GIF", "/tide pool.GIF", "/list", None),
            (f"{SCRIPT}/thumbnails/%2e%2e/beach.gif?p=1", "/beach.gif", "/page?p=1",
             "beach.html"),
        ]
        for target, path_info, back, caption in cases:
            with self.subTest(target=target):
                query = target.partition("?")[2]
                self.assert_response(
                    self.get(target), "200 OK",
                    self.picture_page(path_info, query, back, CAPTIONS.get(caption, b"")))

    def test_links_of_the_list_page_lead_to_the_pictures(self):
        # Every picture and thumbnail address the list pages give is served
        # by the same server, with the bytes of the file on disk.
        for page in (1, 2):
            body = self.get(f"{SCRIPT}/page?p={page}").body.decode("latin-1")
            sources = re.findall(r'<img src="([^"]*)"', body)
            self.assertEqual(len(sources), 4 if page == 1 else 3)
            for source in sources:
                prefix = f"http://{self.server.host}/pictures/"
                self.assertTrue(source.startswith(prefix), source)
                relative = source[len(prefix):]
                with self.subTest(source=source):
                    response = self.get("/pictures/" + relative.replace(" ", "%20"))
                    self.assertEqual(response.status_line, "HTTP/1.1 200 OK")
                    path = os.path.join(self.site.pictures_dir,
                                        urllib.parse.unquote(relative))
                    with open(path, "rb") as f:
                        self.assertEqual(response.body, f.read())

    def test_a_missing_picture_gives_the_invalid_picture_page(self):
        for target in (f"{SCRIPT}/nothere.jpg", f"{SCRIPT}/", f"{SCRIPT}",
                       f"{SCRIPT}/thumbnails", f"{SCRIPT}/beach.GIF.jpg"):
            with self.subTest(target=target):
                self.assert_response(self.get(target), "200 OK",
                                     self.invalid_picture_page())

    def test_head_answers_as_get_without_the_body(self):
        for target, body in ((f"{SCRIPT}/list", self.list_page(1)),
                             (f"{SCRIPT}/page?p=2", self.list_page(2)),
                             (f"{SCRIPT}/nothere.jpg", self.invalid_picture_page())):
            with self.subTest(target=target):
                self.assert_response(self.get(target, "HEAD"), "200 OK", body, "HEAD")

    # --- links on a site served over TLS -------------------------------------

    def pages_of_a_visit(self, server=None):
        """A list page and a picture page, and the bytes `server` must
        answer them with."""
        return [(f"{SCRIPT}/page?p=2", self.list_page(2, server)),
                (f"{SCRIPT}/beach.gif?p=1",
                 self.picture_page("/beach.gif", "p=1", "/page?p=1", CAPTIONS["beach.html"],
                                   server=server))]

    def test_a_request_over_tls_gets_https_links(self):
        # Another server of the class in front of the same site, told of TLS
        # as a site behind a proxy that ends TLS tells it ("proxy"), or
        # speaking TLS itself ("tls").
        for https in ("proxy", "tls"):
            with self.subTest(https=https):
                if https == "tls" and self.server_class.tls_missing():
                    self.skipTest("not installed: "
                                  + ", ".join(self.server_class.tls_missing()))
                with self.server_class(self.site, https=https) as server:
                    for target, body in self.pages_of_a_visit(server):
                        self.assertIn(b'"https://', body)
                        self.assertNotIn(b"http://", body)
                        response = servers.request(server.port, target, tls=server.tls)
                        self.assert_response(response, "200 OK", body)

    def test_a_client_header_never_means_tls(self):
        # A header reaches the program as HTTP_<name>, which it never reads
        # for the scheme: a shared cache could keep https links for a plain
        # site otherwise.
        for header in ("Https: on", "Https: 1", "Request-Scheme: https"):
            for target, body in self.pages_of_a_visit():
                with self.subTest(header=header, target=target):
                    self.assert_response(self.get(target, extra_headers=[header]),
                                         "200 OK", body)

    # --- failures -----------------------------------------------------------

    def assert_logged_once(self, line, before):
        """`line` is in the program's log once more than in the text
        `before`, within a few seconds: a server may write what the program
        said on standard error after it has sent the answer."""
        expected = before.count(line) + 1
        deadline = time.monotonic() + 5
        while self.program_log_text().count(line) < expected and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.program_log_text().count(line), expected,
                         f"{line!r} in {self.program_log}:\n{self.server.logs()}")

    def program_log_text(self):
        """The log that gets the gallery's lines, as it is now."""
        try:
            with open(self.server.path(self.program_log), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def test_a_missing_settings_file_gives_the_server_error_page(self):
        settings = self.site.settings_path()
        os.rename(settings, settings + ".away")
        try:
            message = f"Cannot open file {settings}"
            page = ("<html><title>Internal Server Error 500</title>\r\n"
                    "<h1>Internal Server Error 500</h1><hr>\r\n"
                    "Exception: EFOpenError<br>\r\n"
                    f"Message: {message}<br></html>\r\n").encode()
            for method in ("GET", "HEAD"):
                for target in (f"{SCRIPT}/list", f"{SCRIPT}/beach.gif"):
                    with self.subTest(method=method, target=target):
                        self.assert_response(self.get(target, method),
                                             "500 " + message, page, method)
        finally:
            os.rename(settings + ".away", settings)

    def test_a_missing_template_gives_the_application_error_page(self):
        cases = [("listtemplate.html", f"{SCRIPT}/page?p=2", "/page"),
                 ("picturetemplate.html", f"{SCRIPT}/beach.gif", "/beach.gif"),
                 ("picturetemplate.html", f"{SCRIPT}/a%3Cb%3E.jpg", "/a&lt;b&gt;.jpg")]
        for template, target, shown in cases:
            path = os.path.join(self.site.gallery_dir, template)
            os.rename(path, path + ".away")
            try:
                page = ("<h1>Internal Application Error</h1>\r\n"
                        f"<p>Cannot open file {path}\r\n"
                        f'<p><hr width="100%"><i>{shown}</i>').encode()
                with self.subTest(target=target):
                    before = self.program_log_text()
                    self.assert_response(self.get(target), "500 Internal Server Error",
                                         page)
                    # The reason, which the page leaves out, is in the log.
                    self.assert_logged_once(
                        f"gallery.cgi: Cannot open file {path}: No such file or directory",
                        before)
            finally:
                os.rename(path + ".away", path)

    # --- nothing outside the picture folder -----------------------------------

    def test_traversal_attempts_never_leave_the_picture_folder(self):
        targets = [
            f"{SCRIPT}/%2e%2e/%2e%2e/etc/passwd",
            f"{SCRIPT}/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
            f"{SCRIPT}/..%2f..%2fetc/passwd",
            f"{SCRIPT}/..%2F..%2F..%2F..%2F..%2F..%2Fetc%2Fpasswd",
            f"{SCRIPT}/%2e%2e%2f%2e%2e%2f%2e%2e%2f%2e%2e%2fetc%2fpasswd",
            f"{SCRIPT}/.%2e/.%2e/.%2e/.%2e/.%2e/etc/passwd",
            f"{SCRIPT}/%2e%2e/outside.jpg",
            f"{SCRIPT}/%2E%2E/outside.jpg?p=1",
            f"{SCRIPT}/thumbnails/%2e%2e/%2e%2e/outside.jpg",
            f"{SCRIPT}/%252e%252e/outside.jpg",
            f"{SCRIPT}/..%5coutside.jpg",
            f"{SCRIPT}/%2e%2e",
            "/pictures/%2e%2e/outside.jpg",
            "/pictures/..%2foutside.jpg",
            "/pictures/%2e%2e/cgi-bin/gallery/gallery.ini",
            "/pictures/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
            "/cgi-bin/gallery/gallery.ini",
            "/cgi-bin/gallery.ini",
        ]
        with open(os.path.join(self.site.root, "outside.jpg"), "rb") as f:
            outside = f.read()
        with open(self.site.settings_path(), "rb") as f:
            settings = f.read()
        invalid = self.invalid_picture_page()
        for target in targets:
            with self.subTest(target=target):
                response = self.get(target)
                code = int(response.status_line.split(" ")[1])
                self.assertNotIn(PASSWD_LINE, response.body)
                self.assertNotIn(outside[:64], response.body)
                self.assertNotIn(b"caption outside", response.body)
                self.assertNotIn(settings, response.body)
                if 400 <= code < 500:
                    continue  # the server refused it itself
                if not target.startswith(SCRIPT):
                    self.fail(f"{response.status_line} for a static file")
                self.assert_response(response, "200 OK", invalid)

    def test_a_path_info_header_is_confined_too(self):
        # With no path information of its own the gallery reads the header
        # Path-Info (HTTP_PATH_INFO), which a client can send.
        cases = [("Path-Info: /../outside.jpg", self.invalid_picture_page()),
                 ("Path-Info: /../../../../../../etc/passwd", self.invalid_picture_page()),
                 ("Path-Info: /beach.gif", self.picture_page(
                     "/beach.gif", "", "/list", CAPTIONS["beach.html"]))]
        for header, body in cases:
            with self.subTest(header=header):
                self.assert_response(self.get(SCRIPT, extra_headers=[header]),
                                     "200 OK", body)


class LighttpdTest(GalleryUnderServer, unittest.TestCase):
    server_class = servers.Lighttpd
    keeps_content_line = False  # it drops a header line without a value
    keeps_reason = False        # it writes the standard reason phrase
    server_header = r"^lighttpd/1\.4\.\d+$"
    extra_200_headers = (("accept-ranges", "bytes"),)
    # mod_cgi leaves a program's standard error on lighttpd's own (which
    # systemd's journal takes), not in server.errorlog.
    program_log = "stdout.log"


class ApacheTest(GalleryUnderServer, unittest.TestCase):
    server_class = servers.Apache
    keeps_content_length = "maybe"  # it may send the page chunked instead
    server_header = r"^Apache/2\.4\.\d+ \(Debian\)$"

    def arguments_passed(self, target):
        """The arguments Apache starts the program with for `target`: for
        that one request the site's program is a script that writes them
        back."""
        path = self.site.cgi_path()
        os.rename(path, path + ".away")
        try:
            with open(path, "w") as f:
                f.write('#!/bin/sh\nprintf "Content-Type: text/plain\\n\\n%s" "$*"\n')
            os.chmod(path, 0o755)
            return self.get(target).body
        finally:
            os.replace(path + ".away", path)

    def test_a_query_of_check_is_answered_as_a_request(self):
        # mod_cgi and mod_cgid pass the words of a query string without "="
        # as arguments, so this request starts `gallery.cgi --check`; with
        # the variables of a request, it is answered as any other request.
        target = f"{SCRIPT}?--check"
        self.assertEqual(self.arguments_passed(target), b"--check")
        response = self.get(target)
        self.assert_response(response, "200 OK", self.invalid_picture_page())
        # The very bytes of a CGI run of the program with the variables
        # Apache passes, with the argument and without it.
        variables = {"GATEWAY_INTERFACE": "CGI/1.1", "SERVER_PROTOCOL": "HTTP/1.1",
                     "REQUEST_METHOD": "GET", "QUERY_STRING": "--check",
                     "HTTP_HOST": self.server.host, "SCRIPT_NAME": SCRIPT}
        for args in ([], ["--check"]):
            with self.subTest(args=args):
                out, _ = self.site.run_cgi(variables, args=args)
                head, _, page = out.partition(b"\r\n\r\n")
                self.assertTrue(head.startswith(b"Status: 200 OK\r\n"), head)
                self.assertEqual(page, response.body)


class ApachePreforkTest(ApacheTest):
    server_class = servers.ApachePreforkCgi


class ApacheFastCgiTest(GalleryUnderServer, unittest.TestCase):
    """Apache in front of the gallery's FastCGI processes through
    mod_proxy_fcgi, each answer compared with Apache's through mod_cgid."""

    server_class = servers.ApacheProxyFcgi
    cgi_twin_class = servers.Apache
    keeps_content_length = ApacheTest.keeps_content_length
    server_header = ApacheTest.server_header


class ApacheFcgidTest(ApacheFastCgiTest):
    """The same with mod_fcgid, which starts the gallery processes itself."""

    server_class = servers.ApacheFcgid


class NginxTest(GalleryUnderServer, unittest.TestCase):
    server_class = servers.NginxFcgiwrap
    server_header = r"^nginx/1\.\d+\.\d+$"


class LighttpdFastCgiTest(LighttpdTest):
    server_class = servers.LighttpdFastCgi
    cgi_twin_class = servers.Lighttpd
    # The request's FastCGI error stream, which lighttpd writes to
    # server.errorlog.
    program_log = "error.log"


class NginxFastCgiTest(NginxTest):
    server_class = servers.NginxSpawnFcgi
    cgi_twin_class = servers.NginxFcgiwrap


if __name__ == "__main__":
    unittest.main()
