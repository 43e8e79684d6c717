"""The gallery under load: lighttpd in front of a throw-away site (see
servers.py), driven by wrk with 32 connections for GALLERY_LOAD_SECONDS
seconds (30 by default) on list and picture pages; once with the gallery as
a CGI program, once as a FastCGI responder (mod_fastcgi) with its default
number of workers.

Every answer must be complete and correct: load_check.lua compares each
status with 200 and each body with the exact pages built here by the same
rules as test_servers.py. Afterwards the gallery processes must be those
that run between requests, no more and none other, with no zombie among
them: none through CGI, and the very supervisor and workers of before the
load through FastCGI, so that no worker died under it. The server must hold
no more descriptors than before the load, nor any FastCGI worker. Requests
per second and errors are printed and written to load-test.txt
(load-test-fastcgi.txt) in the build folder.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fastcgi  # noqa: E402
import servers  # noqa: E402
import test_servers  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = servers.SCRIPT_URL
CONNECTIONS = 32
THREADS = 2
# A bound on waiting for the server to settle after the load; only a leak
# or a process that never ends reaches it.
SETTLE_LIMIT_SECONDS = 30


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


children = servers.child_processes


class Expected(test_servers.GalleryUnderServer, unittest.TestCase):
    """The page builders of the server tests, for one site and server: the
    pages the site's gallery.cgi writes as a CGI program."""

    def __init__(self, site, server):
        unittest.TestCase.__init__(self)
        self.site = site
        self.server = server


class LoadUnderLighttpd(unittest.TestCase):
    server_class = servers.Lighttpd
    mode = "lighttpd"
    report_name = "load-test.txt"

    @classmethod
    def setUpClass(cls):
        missing = cls.server_class.missing()
        if servers.find_program("wrk") is None:
            missing.append("wrk")
        if missing:
            raise unittest.SkipTest("not installed: " + ", ".join(missing))
        cls.site = servers.Site()
        for name, text in test_servers.CAPTIONS.items():
            cls.site.write_picture_file(name, text)
        cls.server = cls.server_class(cls.site)
        try:
            cls.server.start()
        except BaseException:
            cls.site.remove()
            raise
        cls.work = tempfile.mkdtemp(prefix="gallery-load-")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.site.remove()
        shutil.rmtree(cls.work, ignore_errors=True)

    def resident(self, server_pid):
        """The gallery processes that run between requests, the server's
        child among them first: none, a CGI program ends with its request."""
        return []

    def settle(self, server_pid, resident, baseline):
        """Waits, within a bound, until the server's children are the
        first of `resident` and no zombie, the site's running programs are
        `resident`, and the server and each FastCGI worker hold no more
        descriptors than in `baseline`; returns what is left."""
        deadline = time.monotonic() + SETTLE_LIMIT_SECONDS
        while True:
            left = (children(server_pid), self.site.running_programs(),
                    self.descriptors(server_pid, resident))
            if (left[0] == [(pid, state) for pid, state in left[0]
                            if state != "Z" and pid in resident[:1]]
                    and len(left[0]) == len(resident[:1])
                    and left[1] == sorted(resident)
                    and all(n <= b for n, b in zip(left[2], baseline))) \
                    or time.monotonic() > deadline:
                return left
            time.sleep(0.1)

    @staticmethod
    def descriptors(server_pid, resident):
        """The descriptors of the server, then of each worker."""
        return [descriptors(server_pid)] + [descriptors(pid) for pid in resident[1:]]

    def test_every_answer_under_load_is_the_right_page(self):
        expected = Expected(self.site, self.server)
        captions = test_servers.CAPTIONS
        pages = [
            (f"{SCRIPT}/list", expected.list_page(1)),
            (f"{SCRIPT}/page?p=2", expected.list_page(2)),
            (f"{SCRIPT}/beach.gif?p=1",
             expected.picture_page("/beach.gif", "p=1", "/page?p=1",
                                   captions["beach.html"])),
            (f"{SCRIPT}/sea%20view.jpg?p=2",
             expected.picture_page("/sea view.jpg", "p=2", "/page?p=2",
                                   captions["sea view.html"])),
            (f"{SCRIPT}/nothere.jpg",
             expected.picture_page("/nothere.jpg", "", "/list", shown=False)),
        ]
        arguments = []
        for i, (target, body) in enumerate(pages):
            # One request each first: a wrong page shows here with its bytes.
            with self.subTest(target=target):
                response = servers.request(self.server.port, target)
                self.assertEqual(response.status_line, "HTTP/1.1 200 OK")
                self.assertEqual(response.body, body)
            path = os.path.join(self.work, f"page{i}.html")
            with open(path, "wb") as f:
                f.write(body)
            arguments.append(f"{target}={path}")

        server_pid = self.server.processes[0].pid
        resident = self.resident(server_pid)
        _, _, baseline = self.settle(server_pid, resident,
                                     self.descriptors(server_pid, resident))
        seconds = int(os.environ.get("GALLERY_LOAD_SECONDS", "30"))
        wrk = subprocess.run(
            [servers.find_program("wrk"), f"--threads={THREADS}",
             f"--connections={CONNECTIONS}", f"--duration={seconds}s",
             # Every answer must come, however long a busy machine (or a
             # sanitizer build, ten times slower) takes: the test is about
             # whole and right answers, not about latency.
             "--timeout=60s", "--latency",
             "--script", os.path.join(HERE, "load_check.lua"),
             self.server.url("/"), "--"] + arguments,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
            timeout=seconds + 120)
        output = wrk.stdout
        print(output)
        self.assertEqual(wrk.returncode, 0, output)

        check = re.search(r"LOAD-CHECK ok=(\d+) mismatched=(\d+) bad_status=(\d+) "
                          r"seen=([\d,]*)", output)
        self.assertIsNotNone(check, output)
        ok, mismatched, bad_status = (int(check.group(i)) for i in (1, 2, 3))
        seen = [int(n) for n in check.group(4).split(",")]
        total = int(re.search(r"(\d+) requests in", output).group(1))
        rate = float(re.search(r"Requests/sec:\s+([\d.]+)", output).group(1))
        socket_errors = re.search(r"Socket errors: connect (\d+), read (\d+), "
                                  r"write (\d+), timeout (\d+)", output)
        errors = sum(int(n) for n in socket_errors.groups()) if socket_errors else 0
        summary = (f"load: {self.mode}, {CONNECTIONS} connections, {seconds}s: "
                   f"{total} requests, {rate:.1f} requests/s, "
                   f"{mismatched} wrong bodies, {bad_status} wrong statuses, "
                   f"{errors} socket errors; per page {seen}")
        print(summary)
        build_dir = os.environ.get("GALLERY_BUILD_DIR")
        if build_dir:
            with open(os.path.join(build_dir, self.report_name), "w") as f:
                f.write(summary + "\n")

        self.assertEqual((mismatched, bad_status, errors), (0, 0, 0), output)
        self.assertEqual(ok, total, output)
        self.assertEqual(len(seen), len(pages))
        self.assertTrue(all(n > 0 for n in seen), output)

        server_children, programs, left = self.settle(server_pid, resident, baseline)
        self.assertEqual([(pid, state == "Z") for pid, state in server_children],
                         [(pid, False) for pid in resident[:1]],
                         "children of the server left, or the FastCGI supervisor gone")
        self.assertEqual(programs, sorted(resident), "gallery processes left, or workers replaced")
        self.assertLessEqual(left[0], baseline[0], "descriptors left open in the server")
        self.assertEqual([(n, b) for n, b in zip(left[1:], baseline[1:]) if n > b], [],
                         "descriptors left open in a FastCGI worker")


class LoadUnderLighttpdFastCgi(LoadUnderLighttpd):
    """The same load on the gallery as a FastCGI responder under lighttpd's
    mod_fastcgi, which starts one supervisor with the default number of
    workers."""

    server_class = servers.LighttpdFastCgi
    mode = "lighttpd FastCGI"
    report_name = "load-test-fastcgi.txt"

    def resident(self, server_pid):
        server_children = children(server_pid)
        self.assertEqual(len(server_children), 1, server_children)
        supervisor = server_children[0][0]
        workers = fastcgi.wait_for_children(supervisor, max(2, len(os.sched_getaffinity(0))))
        return [supervisor] + workers


if __name__ == "__main__":
    unittest.main()
