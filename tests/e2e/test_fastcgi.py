"""One long-running FastCGI worker of gallery.cgi, asked request after request.

spawn-fcgi starts the gallery in the foreground, so the process we start is
its supervisor, which is asked for one worker: that worker answers every
request, and libfcgi's own client cgi-fcgi sends each request, whose
variables are exactly the environment it is given. Every answer must be the
bytes that a fresh CGI process of the same program gives for the same
variables at that moment, and after every request the supervisor and the
one worker it started must still be running, the only processes running the
site's program.

The settings file, the templates and the picture folder change between
requests; each request must see them as they are then. Requests that fail,
and requests with their own query fields, body or host, must leave nothing
behind for the next. The process's own environment holds request variables
that no request may ever see.
"""

import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import servers  # noqa: E402

SCRIPT = servers.SCRIPT_URL
HOST = "gallery.test:8080"

# The FastCGI process is started with these: a CGI process would read them
# as its request, a FastCGI request must never.
PROCESS_ENVIRONMENT = {
    "QUERY_STRING": "p=2",
    "PATH_INFO": "/beach.gif",
    "HTTP_HOST": "from-the-environment.test",
    "SERVER_PROTOCOL": "HTTP/1.0",
}

START_LIMIT_SECONDS = 30


def request(path_info=None, query=None, host=HOST, method="GET", body=b"",
            protocol="HTTP/1.1"):
    """The variables of one request, as a web server would pass them;
    None leaves a variable out."""
    variables = {
        "GATEWAY_INTERFACE": "CGI/1.1",
        "SERVER_PROTOCOL": protocol,
        "REQUEST_METHOD": method,
        "SCRIPT_NAME": SCRIPT,
        "PATH_INFO": path_info,
        "QUERY_STRING": query,
        "HTTP_HOST": host,
    }
    if body:
        variables["CONTENT_LENGTH"] = str(len(body))
        variables["CONTENT_TYPE"] = "application/x-www-form-urlencoded"
    return ({k: v for k, v in variables.items() if v is not None}, body)


def list_page(page=None, **more):
    return request("/list", None if page is None else f"p={page}", **more)


def picture_page(path_info, page=None, **more):
    return request(path_info, None if page is None else f"p={page}", **more)


class OneFastCgiProcessTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = [p for p in ("spawn-fcgi", "cgi-fcgi") if servers.find_program(p) is None]
        if servers.fastcgi_missing():
            missing.append(servers.fastcgi_missing())
        if missing:
            raise unittest.SkipTest("not installed: " + ", ".join(missing))
        cls.site = servers.Site()
        cls.socket = os.path.join(cls.site.server_dir, "gallery.sock")
        environment = {"PATH": os.defpath, "GALLERY_FASTCGI_WORKERS": "1",
                       **PROCESS_ENVIRONMENT}
        with open(os.path.join(cls.site.server_dir, "spawn-fcgi.log"), "wb") as log:
            # -n: spawn-fcgi makes the socket and becomes the gallery itself.
            cls.process = subprocess.Popen(
                [servers.find_program("spawn-fcgi"), "-n", "-s", cls.socket,
                 "--", cls.site.cgi_path()],
                env=environment, stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT, start_new_session=True)
        try:
            cls._wait_for_socket()
            cls.worker = cls._wait_for_worker()
        except BaseException:
            cls._stop()
            cls.site.remove()
            raise

    @classmethod
    def _wait_for_socket(cls):
        deadline = time.monotonic() + START_LIMIT_SECONDS
        while not os.path.exists(cls.socket):
            if cls.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("spawn-fcgi did not start the gallery")
            time.sleep(0.02)

    @classmethod
    def _wait_for_worker(cls):
        deadline = time.monotonic() + START_LIMIT_SECONDS
        while True:
            running = cls.site.running_programs()
            workers = [pid for pid in running if pid != cls.process.pid]
            if cls.process.pid in running and len(workers) == 1:
                with open(f"/proc/{workers[0]}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                if parent == cls.process.pid:
                    return workers[0]
            if cls.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"no worker of the gallery started: {running}")
            time.sleep(0.02)

    @classmethod
    def _stop(cls):
        if cls.process.poll() is None:
            os.killpg(cls.process.pid, signal.SIGTERM)
            try:
                cls.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.killpg(cls.process.pid, signal.SIGKILL)
                cls.process.wait()
        servers.end_process_group(cls.process.pid)

    @classmethod
    def tearDownClass(cls):
        cls._stop()
        left = cls.site.running_programs()
        cls.site.remove()
        if left:
            raise AssertionError(f"gallery processes left running: {left}")

    # --- asking -------------------------------------------------------------

    def ask(self, req, errors=b""):
        """The answer of the FastCGI worker, checked to come from the one
        worker started for this class, with `errors` (the log lines of the
        request, which go to its FastCGI error stream) on cgi-fcgi's
        standard error."""
        variables, body = req
        done = subprocess.run(
            [servers.find_program("cgi-fcgi"), "-bind", "-connect", self.socket],
            env=variables, input=body, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((done.returncode, done.stderr), (0, errors))
        self.assert_still_the_same_processes()
        return done.stdout

    def cgi_answer(self, req):
        """What a fresh CGI process of the same program answers now, and
        what it writes to the error log."""
        variables, body = req
        done = subprocess.run([self.site.cgi_path()], env=variables, input=body,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              check=True, timeout=60)
        return done.stdout, done.stderr

    def assert_answers_as_cgi(self, req):
        """The same answer and the same log lines as a CGI process."""
        expected, errors = self.cgi_answer(req)
        answer = self.ask(req, errors)
        self.assertEqual(answer, expected)
        return answer

    def assert_still_the_same_processes(self):
        """The supervisor and its one worker, the same worker throughout: a
        worker that died and was replaced would have another id."""
        self.assertIsNone(self.process.poll(), "the FastCGI supervisor ended")
        self.assertEqual(self.site.running_programs(),
                         sorted([self.process.pid, self.worker]))

    # --- changing the site, undone after each test --------------------------

    def keep(self, path):
        """Puts `path` back as it is now (or removes it) after the test."""
        try:
            with open(path, "rb") as f:
                original = f.read()
        except FileNotFoundError:
            original = None

        def restore():
            if original is None:
                if os.path.exists(path):
                    os.remove(path)
            else:
                with open(path, "wb") as f:
                    f.write(original)
        self.addCleanup(restore)

    def write(self, path, data):
        self.keep(path)
        with open(path, "wb") as f:
            f.write(data)

    def remove(self, path):
        self.keep(path)
        os.remove(path)

    def gallery_file(self, name):
        return os.path.join(self.site.gallery_dir, name)

    def picture_file(self, name):
        return os.path.join(self.site.pictures_dir, name)

    def change_settings(self, **changes):
        self.settings.update(changes)
        self.write(self.site.settings_path(),
                   "".join(f"{k}={v}\n" for k, v in self.settings.items()).encode())

    def setUp(self):
        self.settings = {
            "PicFilePath": self.site.pictures_dir,
            "PicURLPath": servers.PICTURES_URL,
            "PicsRow": "2",
            "ImagesPage": "4",
            "SmallX": "80",
            "SmallY": "60",
            "MainX": "240",
            "MainY": "180",
        }
        self.change_settings()

    def test_each_request_reads_the_files_as_they_are_then(self):
        with open(os.path.join(servers.TEST_PICTURES, "aurora.jpg"), "rb") as f:
            jpeg = f.read()
        elsewhere = os.path.join(self.site.root, "elsewhere")

        def other_folder():
            os.makedirs(elsewhere, exist_ok=True)
            self.write(os.path.join(elsewhere, "zebra.jpg"), jpeg)
            self.change_settings(PicFilePath=elsewhere)

        # Each change in turn, on top of the ones before: the request is
        # asked before and after it, and only the answer after shows it.
        steps = [
            # change, request, bytes that appear or (None, ...) that go
            ("three to a page", lambda: self.change_settings(ImagesPage="3"),
             list_page(2), b">cliff.JPG</a>"),
            ("three to a row", lambda: self.change_settings(PicsRow="3"),
             list_page(1), b">beach.gif</a></td>\r</tr>"),
            ("wider thumbnails", lambda: self.change_settings(SmallX="100"),
             list_page(1), b" width=100 height=60>"),
            ("another list template",
             lambda: self.write(self.gallery_file("listtemplate.html"),
                                b"<h1>Rewritten list</h1>\n<table><#filelist></table>\n"),
             list_page(1), b"<h1>Rewritten list</h1>\n<table>"),
            ("a picture added", lambda: self.write(self.picture_file("aaa.jpg"), jpeg),
             list_page(1), b">aaa.jpg</a>"),
            ("a picture removed", lambda: self.remove(self.picture_file("50% off.jpg")),
             list_page(1), (None, b"off.jpg")),
            ("a thumbnail added",
             lambda: self.write(self.picture_file("thumbnails/dune.jpg"), jpeg),
             list_page(2), b"/thumbnails/dune.jpg"),
            ("a caption added",
             lambda: self.write(self.picture_file("aurora.html"), b"Northern\nlights"),
             picture_page("/aurora.jpg"), b"Northern\r\nlights\r\n"),
            ("another picture template",
             lambda: self.write(self.gallery_file("picturetemplate.html"),
                                b"<h1>Rewritten picture</h1><#picture>"),
             picture_page("/aurora.jpg"), b"<h1>Rewritten picture</h1>"),
            ("another picture address", lambda: self.change_settings(PicURLPath="/photos"),
             list_page(1), f'src="http://{HOST}/photos/'.encode()),
            ("another picture folder", other_folder, list_page(1), b">zebra.jpg</a>"),
        ]
        for name, change, req, shows in steps:
            with self.subTest(change=name):
                before = self.assert_answers_as_cgi(req)
                change()
                after = self.assert_answers_as_cgi(req)
                self.assertTrue(after.startswith(b"Status: 200 OK\r\n"), after[:80])
                appears, goes = (shows, None) if isinstance(shows, bytes) else shows
                if appears:
                    self.assertNotIn(appears, before)
                    self.assertIn(appears, after)
                if goes:
                    self.assertIn(goes, before)
                    self.assertNotIn(goes, after)

    def test_nothing_of_one_request_reaches_the_next(self):
        # Each pair, asked one after the other: the second answer is what a
        # fresh process gives, and differs from what the first would have
        # left it with.
        pairs = [
            ("query fields", list_page(2), list_page()),
            ("query fields of a picture", picture_page("/beach.gif", 2),
             picture_page("/beach.gif")),
            ("a bad page number", list_page("x"), list_page(2)),
            ("a form body", list_page(2, method="POST", body=b"p=1"), list_page()),
            ("the host", list_page(host="elsewhere.test:81"), list_page(host="")),
            ("a picture page, then a list", picture_page("/sea%20view.jpg"), list_page()),
            ("a list, then a picture page", list_page(2), picture_page("/dune.jpg")),
            ("a missing picture", picture_page("/nothere.jpg"), picture_page("/cliff.JPG")),
            ("no header block", list_page(protocol=None), list_page()),
            ("a header block", list_page(), list_page(protocol=None)),
        ]
        for name, first, second in pairs:
            with self.subTest(pair=name):
                first_answer = self.assert_answers_as_cgi(first)
                second_answer = self.assert_answers_as_cgi(second)
                self.assertNotEqual(second_answer, first_answer)

    def test_a_failing_request_ends_with_its_error_page_and_the_next_is_whole(self):
        long_line = b"<p>" + b"x" * 5000 + b"</p>\n<#filelist>\n"
        failures = [
            # what breaks, the failing request, the status line it gets
            ("no settings file", lambda: self.remove(self.site.settings_path()),
             list_page(2), b"Status: 500 Cannot open file "),
            ("no list template",
             lambda: self.remove(self.gallery_file("listtemplate.html")),
             list_page(2), b"Status: 500 Internal Server Error\r\n"),
            ("no picture template",
             lambda: self.remove(self.gallery_file("picturetemplate.html")),
             picture_page("/beach.gif", 2), b"Status: 500 Internal Server Error\r\n"),
            ("a template line too long",
             lambda: self.write(self.gallery_file("listtemplate.html"), long_line),
             list_page(2), b"Status: 500 Internal Server Error\r\n"),
            ("no pictures to a page", lambda: self.change_settings(ImagesPage="0"),
             list_page(2), b"Status: 500 Internal Server Error\r\n"),
        ]
        good = [list_page(), list_page(2), picture_page("/beach.gif", 2)]
        for name, breakage, failing, status in failures:
            with self.subTest(failure=name):
                expected = [self.cgi_answer(req)[0] for req in good]
                breakage()
                answer = self.assert_answers_as_cgi(failing)
                self.assertTrue(answer.startswith(status), answer[:80])
                self.doCleanups()  # the site as installed again
                self.setUp()
                for req, page in zip(good, expected):
                    self.assertEqual(self.ask(req), page)
                    self.assertTrue(page.startswith(b"Status: 200 OK\r\n"))

    def test_the_process_outlives_clients_that_leave_in_the_middle_of_an_answer(self):
        # A page far larger than every buffer between the process and the
        # client: when the client goes, the process is still writing.
        line = b"<p>" + b"x" * 90 + b"</p>\n"
        self.write(self.gallery_file("listtemplate.html"),
                   b"<table><#filelist></table>\n" + line * 80000)
        big = list_page(2)
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                variables, _ = big
                client = subprocess.Popen(
                    [servers.find_program("cgi-fcgi"), "-bind", "-connect", self.socket],
                    env=variables, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
                try:
                    self.assertEqual(client.stdout.read(16), b"Status: 200 OK\r\n")
                finally:
                    client.kill()
                    client.wait()
                    client.stdout.close()
                self.assert_still_the_same_processes()
        # The whole big page still comes through, then a small one.
        self.assertGreater(len(self.assert_answers_as_cgi(big)), 7_000_000)
        self.doCleanups()
        self.setUp()
        self.assert_answers_as_cgi(list_page(2))

    def test_a_new_copy_of_the_program_leaves_the_running_process_answering(self):
        # As an install does it: a new file renamed over the old one. The
        # running process keeps the old one, which now has no name, and must
        # still find the settings and templates beside the new one.
        new_copy = self.site.cgi_path() + ".new"
        shutil.copy2(servers.gallery_cgi(), new_copy)
        os.rename(new_copy, self.site.cgi_path())
        for req in (list_page(2), picture_page("/beach.gif", 2)):
            with self.subTest(path_info=req[0]["PATH_INFO"]):
                answer = self.assert_answers_as_cgi(req)
                self.assertTrue(answer.startswith(b"Status: 200 OK\r\n"), answer[:120])

    def test_request_variables_never_come_from_the_process_environment(self):
        # The process was started with QUERY_STRING, PATH_INFO, HTTP_HOST
        # and SERVER_PROTOCOL set; a request that leaves one out must get
        # what a CGI process without it gets, which is another page than
        # with the process's value.
        full = list_page(2)
        for name in PROCESS_ENVIRONMENT:
            variables = {k: v for k, v in full[0].items() if k != name}
            with self.subTest(left_out=name):
                answer = self.assert_answers_as_cgi((variables, b""))
                leaked = dict(variables, **{name: PROCESS_ENVIRONMENT[name]})
                self.assertNotEqual(answer, self.cgi_answer((leaked, b""))[0])


if __name__ == "__main__":
    unittest.main()
