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
requests; each request must see them as they are then, also when they
change many times a second, right after the worker has kept what it read. Requests that fail,
and requests with their own query fields, body or host, must leave nothing
behind for the next. The process's own environment holds request variables
that no request may ever see.

Large answers (LargeAnswersTest) are asked of a worker over FastCGI
records of our own (fastcgi.py), so that the records themselves can be
checked, and through lighttpd's mod_fastcgi beside lighttpd running the
gallery as a CGI program.
"""

import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fastcgi  # noqa: E402
import folding_fs  # noqa: E402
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

# Longer than the 2 s within which a worker keeps nothing it read.
SETTLE_SECONDS = 2.2
# A step of a churn test that lets the site stand (run_churn).
SETTLE = object()

# Every tag of each page, so that whatever a kept item holds shows.
CHURN_LIST_TEMPLATE = (
    b"<h1>List</h1><#albumpath>\n<#banner>\n<div><#albums></div>\n"
    b"<#count> in all, page <#page> of <#pagecount>\n"
    b"<#prevpage>|<#nextpage>\n<#pagebar>\n<#thumbnails>\n<table><#filelist></table>\n")
CHURN_PICTURE_TEMPLATE = (
    b"<h1>Picture</h1><#albumpath>\n<#name> <#index> of <#count>\n"
    b"<#prev>|<#next>|<#mainlist>\n<#pictureurl>\n<#picture>\n<#extratext>\n")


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


def put(path, data=b"x"):
    """Writes a small file; the gallery reads no picture's bytes."""
    with open(path, "wb") as f:
        f.write(data)


def appear(path, present):
    """A change that makes the file `path` appear (or go)."""
    def change():
        if present:
            put(path)
        else:
            os.remove(path)
    return change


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
                fields = servers.process_stat(workers[0])
                if fields and int(fields[1]) == cls.process.pid:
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
        cls.site.remove_checking_none_left()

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
        return self.site.run_cgi(variables, body)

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
        self.settings = servers.site_settings(self.site.pictures_dir)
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

    # --- churn: changes in quick succession, each asked about at once --------
    #
    # A worker keeps what it read only once the file or folder has stood
    # unchanged for 2 s, and checks it before every use. So each churn test
    # first lets its site stand (settle) and asks for every page, which has
    # the worker keep everything; the first change after that must be seen
    # through the kept items' checks, and the changes that follow within
    # the same second through the rule that a young item is never kept.
    # Every answer is compared with a CGI process asked at the same moment.

    def churn_site(self, order=None, albums=False):
        """A picture folder of the churn tests' own, with the settings and
        the templates (every tag of each) pointed at it; its path."""
        folder = os.path.join(self.site.root, "churn")
        os.makedirs(os.path.join(folder, "pics", "thumbnails"))
        os.makedirs(os.path.join(folder, "elsewhere"))
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        self.write(self.gallery_file("listtemplate.html"), CHURN_LIST_TEMPLATE)
        self.write(self.gallery_file("picturetemplate.html"), CHURN_PICTURE_TEMPLATE)
        extra = {}
        if order:
            extra["Order"] = order
        if albums:
            extra["Albums"] = "1"
        self.change_settings(PicFilePath=os.path.join(folder, "pics"), ImagesPage="3",
                             **extra)
        return os.path.join(folder, "pics")

    def settle(self):
        time.sleep(SETTLE_SECONDS)

    def ask_all(self, requests, step):
        for req in requests:
            with self.subTest(step=step, path_info=req[0].get("PATH_INFO"),
                              query=req[0].get("QUERY_STRING")):
                self.assert_answers_as_cgi(req)

    def run_churn(self, steps, requests):
        """Lets the site settle, asks for every page of `requests()` (the
        worker keeps what it reads), then makes each change of `steps` in
        turn and asks again at once. A step of SETTLE lets the site stand
        and asks again, so that the next change meets kept items."""
        self.settle()
        self.ask_all(requests(), "settled")
        for number, step in enumerate(steps):
            if step is SETTLE:
                self.settle()
                self.ask_all(requests(), f"{number}: settled")
                continue
            name, change = step
            change()
            self.ask_all(requests(), f"{number}: {name}")

    def test_churn_of_pictures_thumbnails_captions_and_a_linked_picture(self):
        pics = self.churn_site()
        elsewhere = os.path.join(os.path.dirname(pics), "elsewhere")
        present = {f"p{i}.jpg" for i in range(1, 8)}
        for name in present:
            put(os.path.join(pics, name))
        put(os.path.join(pics, "thumbnails", "p1.jpg"))
        put(os.path.join(pics, "p2.html"), b"first caption")
        # A picture and a thumbnail that are links out of the folder: their
        # targets come and go while the folder itself does not change.
        put(os.path.join(elsewhere, "target.jpg"))
        put(os.path.join(elsewhere, "thumb.jpg"))
        os.symlink("../elsewhere/target.jpg", os.path.join(pics, "p5link.jpg"))
        os.symlink("../../elsewhere/thumb.jpg", os.path.join(pics, "thumbnails", "p3.jpg"))
        changed = ["p1.jpg"]

        def target(name, present):
            return appear(os.path.join(elsewhere, name), present)

        rng = random.Random(1)
        pool = [f"p{i}.jpg" for i in range(0, 12)]

        def churn(count):
            """`count` changes to the pictures, thumbnails and captions,
            drawn from a fixed sequence."""
            def change():
                for _ in range(count):
                    kind = rng.choice(["add", "remove", "rename", "thumb", "caption"])
                    absent = sorted(set(pool) - present)
                    name = rng.choice(sorted(present))
                    if kind == "add" and absent:
                        name = rng.choice(absent)
                        put(os.path.join(pics, name))
                        present.add(name)
                    elif kind == "remove" and len(present) > 1:
                        os.remove(os.path.join(pics, name))
                        present.discard(name)
                    elif kind == "rename" and absent:
                        new = rng.choice(absent)
                        os.rename(os.path.join(pics, name), os.path.join(pics, new))
                        present.discard(name)
                        present.add(new)
                        changed.append(new)
                    elif kind == "thumb" and name != "p3.jpg":  # p3's is the link
                        thumb = os.path.join(pics, "thumbnails", name)
                        if os.path.lexists(thumb):
                            os.remove(thumb)
                        else:
                            put(thumb)
                    else:
                        caption = os.path.join(pics, name[:-3] + "html")
                        if os.path.exists(caption) and rng.random() < 0.5:
                            os.remove(caption)
                        else:
                            put(caption, rng.choice([b"one", b"two", b"three\nlines"]))
                    changed.append(name)
            return change

        steps = [
            ("the linked picture's target removed", target("target.jpg", False)),
            ("the linked thumbnail's target removed", target("thumb.jpg", False)),
            ("the linked picture's target back", target("target.jpg", True)),
            ("the linked thumbnail's target back", target("thumb.jpg", True)),
            *[(f"churn {i}", churn(1 + i % 3)) for i in range(12)],
            SETTLE,
            ("the linked picture's target removed again", target("target.jpg", False)),
            *[(f"churn {i}", churn(1 + i % 3)) for i in range(12, 24)],
            SETTLE,
            ("the linked thumbnail's target removed again", target("thumb.jpg", False)),
            *[(f"churn {i}", churn(3)) for i in range(24, 30)],
        ]

        def requests():
            return [list_page(1), list_page(2), list_page(3),
                    picture_page("/p5link.jpg"), picture_page("/" + min(present)),
                    picture_page("/" + changed[-1]), picture_page("/p2.jpg", 2)]
        self.run_churn(steps, requests)

    def test_thumbnails_in_a_folder_that_finds_names_in_any_case_or_form(self):
        """vfat, exFAT, CIFS and ext4 with casefold find thumbnails/img_1.jpg
        when asked for thumbnails/IMG_1.JPG, and a CGI process then shows it
        as IMG_1.JPG's thumbnail: so must the worker, whose list of the
        folder holds the name only as it was made, and after every change."""
        reason = folding_fs.unavailable()
        if reason:
            self.skipTest(reason)
        pics = self.churn_site()
        made = os.path.join(os.path.dirname(pics), "elsewhere")  # the names as made
        for name in ("IMG_1.JPG", "img_2.jpg", "Caf\u00e9.jpg", "p4.jpg", "p5.jpg"):
            put(os.path.join(pics, name))
        for name in ("img_1.jpg", "IMG_2.JPG", "Cafe\u0301.jpg", "p4.jpg"):
            put(os.path.join(made, name))
        try:
            folder = folding_fs.FoldingFolder(made, os.path.join(pics, "thumbnails"))
        except OSError as error:
            self.skipTest(str(error))
        self.addCleanup(folder.unmount)
        # The folder does find names in another case and form.
        page, _ = self.cgi_answer(list_page(1))
        for name in (b"IMG_1.JPG", b"img_2.jpg", b"Caf%C3%A9.jpg"):
            self.assertIn(b"/thumbnails/" + name, page)

        def made_file(name, present):
            return appear(os.path.join(made, name), present)
        steps = [
            ("a thumbnail in another case added", made_file("P5.JPG", True)),
            ("a thumbnail in another case removed", made_file("img_1.jpg", False)),
            SETTLE,
            ("a thumbnail in a third case added", made_file("Img_1.Jpg", True)),
            SETTLE,
            ("a thumbnail in the same case removed", made_file("p4.jpg", False)),
            ("one in the other form removed", made_file("Cafe\u0301.jpg", False)),
        ]
        self.run_churn(steps, lambda: [list_page(1), list_page(2)])

    def test_settings_and_templates_rewritten_in_place_with_the_same_size(self):
        pics = self.churn_site()
        for i in range(1, 8):
            put(os.path.join(pics, f"p{i}.jpg"))
        settings = self.site.settings_path()
        list_template = self.gallery_file("listtemplate.html")
        picture_template = self.gallery_file("picturetemplate.html")
        # Each file flips between two texts of one size.
        flips = {
            settings: (b"ImagesPage=3", b"ImagesPage=4"),
            list_template: (b"<h1>List</h1>", b"<h1>LIST</h1>"),
            picture_template: (b"<h1>Picture</h1>", b"<h1>PICTURE</h1>"),
        }

        def flip(path, keep_time=False):
            """Rewrites the file in place (the same file, the same size);
            with keep_time its modification time is put back too, so that
            only its change time tells."""
            def change():
                before = os.stat(path)
                with open(path, "rb") as f:
                    text = f.read()
                old, new = flips[path]
                text = text.replace(old, new) if old in text else text.replace(new, old)
                self.assertEqual(len(text), before.st_size)
                with open(path, "r+b") as f:
                    f.write(text)
                if keep_time:
                    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
            return change

        def order_flip():
            # Order=newest and Order=oldest are of one size.
            with open(settings, "rb") as f:
                text = f.read()
            text = (text.replace(b"=newest", b"=oldest") if b"=newest" in text
                    else text.replace(b"=oldest", b"=newest"))
            with open(settings, "r+b") as f:
                f.write(text)

        self.change_settings(Order="newest")
        base = 1_600_000_000 * 10**9
        for i in range(1, 8):
            os.utime(os.path.join(pics, f"p{i}.jpg"), ns=(base, base + i * 7 % 5 * 10**9))
        paths = [settings, list_template, picture_template]
        steps = [
            ("settings, only the change time telling", flip(settings, True)),
            ("list template, only the change time telling", flip(list_template, True)),
            ("picture template, only the change time telling", flip(picture_template, True)),
            *[(f"flip {i}", flip(paths[i % 3])) for i in range(15)],
            *[(f"flip {i} twice", lambda p=paths[i % 3]: (flip(p)(), flip(p)()))
              for i in range(6)],
            ("the order flipped", order_flip),
            ("the order flipped back", order_flip),
            SETTLE,
            ("the order flipped", order_flip),
            ("settings, only the change time telling", flip(settings, True)),
            SETTLE,
            ("picture template, only the change time telling", flip(picture_template, True)),
            ("list template, only the change time telling", flip(list_template, True)),
            ("settings", flip(settings)),
        ]

        def requests():
            return [list_page(1), list_page(2), list_page(3), picture_page("/p3.jpg"),
                    picture_page("/p7.jpg")]
        self.run_churn(steps, requests)

    def test_newest_first_with_times_changed_in_an_unchanged_folder(self):
        pics = self.churn_site(order="newest", albums=True)
        base = 1_600_000_000 * 10**9
        names = [f"p{i}.jpg" for i in range(1, 8)]
        for i, name in enumerate(names):
            put(os.path.join(pics, name))
            os.utime(os.path.join(pics, name), ns=(base, base + i * 10**9))
        for album in ("older", "newer"):
            os.makedirs(os.path.join(pics, album))
            put(os.path.join(pics, album, "a.jpg"))
            put(os.path.join(pics, album, "b.jpg"))
        os.utime(os.path.join(pics, "older"), ns=(base, base))
        os.utime(os.path.join(pics, "newer"), ns=(base, base + 10**9))
        # A picture that has a second name outside the picture folder: a
        # change made through that name is a change of the picture.
        elsewhere = os.path.join(os.path.dirname(pics), "elsewhere", "p3-copy.jpg")
        os.link(os.path.join(pics, "p3.jpg"), elsewhere)
        rng = random.Random(2)

        def touch(path, seconds):
            def change():
                os.utime(path, ns=(base, base + seconds * 10**9))
            return change

        def touch_some(count):
            def change():
                for _ in range(count):
                    name = rng.choice(names)
                    os.utime(os.path.join(pics, name),
                             ns=(base, base + rng.randrange(0, 20) * 10**9))
            return change

        def add_to(album, name):
            return lambda: put(os.path.join(pics, album, name))

        new_name = os.path.join(os.path.dirname(elsewhere), "p5.jpg")
        steps = [
            ("the oldest picture made the newest", touch(os.path.join(pics, "p1.jpg"), 100)),
            ("a picture written to", lambda: put(os.path.join(pics, "p2.jpg"), b"new")),
            *[(f"times {i}", touch_some(1 + i % 3)) for i in range(10)],
            SETTLE,
            ("a picture's time changed through its other name", touch(elsewhere, 150)),
            ("an album's time changed", touch(os.path.join(pics, "older"), 50)),
            SETTLE,
            ("a second name made for a picture",
             lambda: os.link(os.path.join(pics, "p5.jpg"), new_name)),
            SETTLE,
            ("the picture's time changed through its new name", touch(new_name, 400)),
            SETTLE,
            # The album's own folder changes, its parent does not.
            ("a picture added inside an album", add_to("newer", "c.jpg")),
            ("a picture's time in another album changed",
             touch(os.path.join(pics, "older", "b.jpg"), 300)),
            ("an album's picture made its newest", touch(os.path.join(pics, "newer", "a.jpg"),
                                                         200)),
            *[(f"times {i}", touch_some(2)) for i in range(10, 16)],
            ("now as the time of a picture",
             lambda: os.utime(os.path.join(pics, rng.choice(names)))),
        ]

        def requests():
            return [list_page(1), list_page(2), list_page(3), request("/list/older"),
                    request("/list/newer"), picture_page("/p4.jpg"),
                    picture_page("/newer/a.jpg")]
        self.run_churn(steps, requests)

    def test_albums_added_and_removed_and_their_covers_changing(self):
        pics = self.churn_site(albums=True)
        for name in ("top1.jpg", "top2.jpg"):
            put(os.path.join(pics, name))
        trips = os.path.join(pics, "trips")
        os.makedirs(os.path.join(trips, "thumbnails"))
        for name in ("t1.jpg", "t2.jpg", "t3.jpg", "t4.jpg"):
            put(os.path.join(trips, name))
        put(os.path.join(trips, "thumbnails", "t1.jpg"))
        os.makedirs(os.path.join(trips, "inner"))
        put(os.path.join(trips, "inner", "i1.jpg"))

        def add_album(name, pictures=("z1.jpg", "z2.jpg")):
            def change():
                os.makedirs(os.path.join(pics, name, "thumbnails"))
                for picture in pictures:
                    put(os.path.join(pics, name, picture))
            return change

        def remove_album(name):
            return lambda: shutil.rmtree(os.path.join(pics, name))

        def cover(name, present):
            return appear(os.path.join(trips, name), present)

        def cover_thumbnail(name, present):
            return appear(os.path.join(trips, "thumbnails", name), present)

        def rename(old, new):
            return lambda: os.rename(os.path.join(pics, old), os.path.join(pics, new))

        # Albums come and go, and the cover of one changes, step by step.
        flurry = []
        for i in range(8):
            flurry.append((f"album a{i} added", add_album(f"a{i}", (f"x{i}.jpg",))))
            flurry.append((f"a new cover t0{i}.jpg", cover(f"t0{i}.jpg", True)))
            if i:
                flurry.append((f"album a{i - 1} removed", remove_album(f"a{i - 1}")))
                flurry.append((f"cover t0{i - 1}.jpg gone", cover(f"t0{i - 1}.jpg", False)))

        steps = [
            ("a new cover for an album", cover("t0.jpg", True)),
            ("the new cover's thumbnail", cover_thumbnail("t0.jpg", True)),
            ("an album added", add_album("zoo")),
            ("an album removed", remove_album("zoo")),
            ("the new cover gone", cover("t0.jpg", False)),
            ("the old cover's thumbnail gone", cover_thumbnail("t1.jpg", False)),
            SETTLE,
            ("the old cover's thumbnail back", cover_thumbnail("t1.jpg", True)),
            ("a picture added inside an album of an album",
             lambda: put(os.path.join(trips, "inner", "i0.jpg"))),
            SETTLE,
            ("an album renamed", rename("trips", "travels")),
            ("an album renamed back", rename("travels", "trips")),
            *flurry,
            SETTLE,
            ("an album removed", remove_album("a7")),
            ("an album's cover removed", cover("t07.jpg", False)),
        ]

        def requests():
            return [list_page(1), request("/list/trips"), request("/list/trips", "p=2"),
                    request("/list/trips/inner"), request("/list/zoo"), request("/list/a3"),
                    picture_page("/trips/t2.jpg"), picture_page("/top1.jpg")]
        self.run_churn(steps, requests)


# --- large answers -------------------------------------------------------------

# The most content the responder puts in one record of a large answer: the
# largest multiple of 8 that a record's length can say.
RECORD_MOST = 65528
# A folder of three list pages, each over 64 KB: two of 1,000 pictures
# (about 177 KB) and one of 500 (about 90 KB).
LARGE_FOLDER_PICTURES = 2500
LARGE_FOLDER_PAGE = 1000


def filler(size):
    """`size` bytes of template text, in lines of 96 bytes."""
    line = b"<p>" + b"x" * 88 + b"</p>\n"
    return line * (size // len(line)) + b"y" * (size % len(line))


def content(answer):
    """An answer without its header block."""
    head, separator, rest = answer.partition(b"\r\n\r\n")
    if not separator or not head.startswith(b"Status: 200 OK\r\n"):
        raise AssertionError(f"not a page: {answer[:120]!r}")
    return rest


class LargeAnswersTest(unittest.TestCase):
    """Pages far larger than libfcgi's 8 KB buffer and than one record: the
    list page of a folder of thousands of pictures, and list pages whose
    template makes them exactly as large as a test wants. One worker,
    started as a process manager starts it, is asked over records of our
    own, and lighttpd's mod_fastcgi runs the gallery too. Every answer is
    the CGI answer to the byte, every record carries the request's id, the
    stream ends with an empty FCGI_STDOUT record and then FCGI_END_REQUEST,
    and a large page comes in records of up to 64 KB, not 8 KB; also one
    request after another on a connection that the peer keeps open, and
    after a peer that leaves such a connection in the middle of an answer."""

    # (what, the size of the page without its header block)
    SIZES = [
        ("8 KB less a byte", 8191),
        ("8 KB", 8192),
        ("one record less a byte", RECORD_MOST - 1),
        ("one whole record", RECORD_MOST),
        ("one record and a byte", RECORD_MOST + 1),
        ("three whole records", 3 * RECORD_MOST),
        ("three records and 70,000 bytes", 3 * RECORD_MOST + 70000),
        ("over 4 MB", 64 * RECORD_MOST + 1),
    ]
    # Request ids whose two bytes differ, so that bytes swapped show.
    REQUEST_IDS = [0x0102, 0xFE00, 0x8001, 0x00FE]
    PAGE = list_page(2)[0]

    @classmethod
    def setUpClass(cls):
        if servers.fastcgi_missing():
            raise unittest.SkipTest(servers.fastcgi_missing())
        cls.site = servers.Site()
        cls.folder = os.path.join(cls.site.root, "large")
        os.makedirs(os.path.join(cls.folder, "thumbnails"))
        for i in range(LARGE_FOLDER_PICTURES):
            put(os.path.join(cls.folder, f"p{i:05}.jpg"), b"")
            if i % 2:
                put(os.path.join(cls.folder, "thumbnails", f"p{i:05}.jpg"), b"")
        try:
            cls.responder = fastcgi.Responder(cls.site, workers=1)
        except BaseException:
            cls.site.remove()
            raise
        [cls.worker] = cls.responder.workers()

    @classmethod
    def tearDownClass(cls):
        cls.responder.stop()
        findings = cls.responder.sanitizer_findings()
        left = cls.site.running_programs()
        cls.site.remove()
        if findings:
            raise AssertionError("sanitizer findings:\n" + findings)
        if left:
            raise AssertionError(f"gallery processes left running: {left}")

    def setUp(self):
        template = os.path.join(self.site.gallery_dir, "listtemplate.html")
        with open(template, "rb") as f:
            original = f.read()
        self.addCleanup(put, template, original)
        self.addCleanup(self.site.write_settings, servers.site_settings(self.site.pictures_dir))

    def tearDown(self):
        self.assertEqual(self.responder.workers(), [self.worker])
        self.assertNotIn("ended by", self.responder.log())

    # --- the pages ----------------------------------------------------------

    def cgi_answer(self, variables):
        return self.site.run_cgi(variables)[0]

    def page_of_size(self, size):
        """Makes the list template such that list page 2 (PAGE) is `size`
        bytes without its header block; that page's CGI answer."""
        template = os.path.join(self.site.gallery_dir, "listtemplate.html")
        start = b"<table><#filelist></table>\n"
        put(template, start)
        bare = len(content(self.cgi_answer(self.PAGE)))
        put(template, start + filler(size - bare))
        answer = self.cgi_answer(self.PAGE)
        self.assertEqual(len(content(answer)), size)
        return answer

    def use_large_folder(self):
        self.site.write_settings(servers.site_settings(self.folder,
                                                       ImagesPage=str(LARGE_FOLDER_PAGE)))

    # --- asking -------------------------------------------------------------

    def ask(self, sock, variables, request_id, keep):
        sock.sendall(fastcgi.request(variables, request_id=request_id, keep=keep))
        return fastcgi.read_records(sock)

    def assert_answer(self, records, request_id, expected):
        """`records` are one answer: `expected`, framed as FastCGI has it,
        in as few records as 64 KB ones allow, and one more for what was
        written before the page (the header block)."""
        self.assertEqual({(r.version, r.request_id) for r in records}, {(1, request_id)})
        kinds = [r.kind for r in records]
        self.assertEqual(kinds, [fastcgi.STDOUT] * (len(kinds) - 1) + [fastcgi.END_REQUEST])
        stdout = [r.content for r in records[:-1]]
        self.assertEqual([i for i, c in enumerate(stdout) if not c], [len(stdout) - 1],
                         "the stream's one empty record is its last")
        # appStatus 0, FCGI_REQUEST_COMPLETE, three reserved bytes
        self.assertEqual(records[-1].content, bytes(8))
        answer = b"".join(stdout)
        self.assertEqual(len(answer), len(expected))
        self.assertTrue(answer == expected, "the answer differs from the CGI answer")
        self.assertLessEqual(len(stdout) - 1, -(-len(expected) // RECORD_MOST) + 1,
                             f"records of up to {max(len(c) for c in stdout)} bytes")

    # --- the tests ----------------------------------------------------------

    def test_every_size_comes_whole_and_framed(self):
        for what, size in self.SIZES:
            with self.subTest(size=what):
                expected = self.page_of_size(size)
                with self.responder.connect() as sock:
                    self.assert_answer(self.ask(sock, self.PAGE, 0x0102, keep=False), 0x0102,
                                       expected)
                    # Not kept: closed after the answer.
                    self.assertEqual(fastcgi.read_to_end(sock), b"")

    def test_the_list_pages_of_a_large_folder(self):
        self.use_large_folder()
        for page in (1, 2, 3):
            with self.subTest(page=page):
                variables = list_page(page)[0]
                expected = self.cgi_answer(variables)
                self.assertGreater(len(expected), 64 * 1024)
                with self.responder.connect() as sock:
                    self.assert_answer(self.ask(sock, variables, 1, keep=False), 1, expected)

    def test_one_request_after_another_on_a_kept_connection(self):
        # Pages of several records, under 8 KB, one record and over 4 MB,
        # each with a request id of its own, on one connection; the last
        # request lets it close.
        sizes = [3 * RECORD_MOST + 70000, 8191, RECORD_MOST, 64 * RECORD_MOST + 1]
        with self.responder.connect() as sock:
            for number, (size, request_id) in enumerate(zip(sizes, self.REQUEST_IDS)):
                last = number == len(sizes) - 1
                with self.subTest(request=number, size=size):
                    expected = self.page_of_size(size)
                    self.assert_answer(self.ask(sock, self.PAGE, request_id, keep=not last),
                                       request_id, expected)
            self.assertEqual(fastcgi.read_to_end(sock), b"")

    def test_a_peer_that_leaves_a_kept_connection_mid_answer_costs_only_that_answer(self):
        expected = self.page_of_size(64 * RECORD_MOST + 1)
        other = self.cgi_answer(list_page(1)[0])
        # How much of the answer the peer reads before it closes the
        # connection: the first record's header, or about 1 MB.
        for read in (8, 1 << 20):
            with self.subTest(read_before_leaving=read):
                with self.responder.connect() as sock:
                    sock.sendall(fastcgi.request(self.PAGE, request_id=7, keep=True))
                    received = 0
                    while received < read:
                        chunk = sock.recv(read - received)
                        self.assertNotEqual(chunk, b"", "the answer ended early")
                        received += len(chunk)
                # The worker goes on, its next answers whole.
                self.assertEqual(self.responder.ask(self.PAGE), expected)
                with self.responder.connect() as sock:
                    self.assert_answer(self.ask(sock, list_page(1)[0], 3, keep=True), 3, other)

    def test_through_lighttpd(self):
        missing = servers.LighttpdFastCgi.missing() + servers.Lighttpd.missing()
        if missing:
            self.skipTest("not installed: " + ", ".join(sorted(set(missing))))
        # lighttpd with the gallery as a FastCGI responder, and a twin on
        # the same port of 127.0.0.2 running it as a CGI program: the same
        # request, Host and all, must get the same bytes from both but for
        # the time in Date.
        server = servers.LighttpdFastCgi(self.site)
        twin = servers.Lighttpd(self.site, "127.0.0.2")
        servers.start_on_one_port(server, twin)
        self.addCleanup(twin.stop)
        self.addCleanup(server.stop)

        def undated(raw):
            head, _, body = raw.partition(b"\r\n\r\n")
            self.assertEqual(len(re.findall(rb"\r\nDate: ", head)), 1)
            return re.sub(rb"\r\nDate: [^\r]*", b"\r\nDate: (a date)", head), body

        # The pages' links name lighttpd's host and port, not HOST: their
        # sizes differ from those asked for by a few bytes.
        cases = [
            # what, the change to the site, the page, the least size of the
            # page without its header block
            ("three records and 70,000 bytes",
             lambda: self.page_of_size(3 * RECORD_MOST + 70000), "/page?p=2",
             3 * RECORD_MOST + 69000),
            ("over 4 MB", lambda: self.page_of_size(64 * RECORD_MOST + 1), "/page?p=2",
             64 * RECORD_MOST - 1000),
            ("a large folder's list page", self.use_large_folder, "/list", 64 * 1024),
        ]
        for what, change, path, least in cases:
            with self.subTest(page=what):
                change()
                answer = servers.request(server.port, SCRIPT + path)
                cgi = servers.request(twin.port, SCRIPT + path, address=twin.address)
                self.assertEqual(answer.status_line, "HTTP/1.1 200 OK")
                self.assertEqual(answer.header("Content-Length"), str(len(answer.body)))
                self.assertGreater(len(answer.body), least)
                fastcgi_head, fastcgi_body = undated(answer.raw)
                cgi_head, cgi_body = undated(cgi.raw)
                self.assertEqual(fastcgi_head, cgi_head)
                self.assertTrue(fastcgi_body == cgi_body, "the bodies differ")


if __name__ == "__main__":
    unittest.main()
