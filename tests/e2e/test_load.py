"""The gallery under load: lighttpd in front of a throw-away site (see
servers.py), driven by wrk with 32 connections for GALLERY_LOAD_SECONDS
seconds (30 by default) on list and picture pages.

Every answer must be complete and correct: load_check.lua compares each
status with 200 and each body with the exact pages built here by the same
rules as test_servers.py. Afterwards no gallery process may be left, as a
zombie or still running, and the server must hold no more descriptors than
before the load. Requests per second and errors are printed and written to
load-test.txt in the build folder.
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


def children(pid):
    """(pid, state) of the processes whose parent is `pid`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name in parentheses may hold spaces.
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == pid:
            found.append((int(entry), fields[0]))
    return found


class Expected(test_servers.GalleryUnderServer):
    """The page builders of the server tests, for one site and server."""

    def __init__(self, site, server, banner):
        self.site = site
        self.server = server
        self.banner = banner


class LoadUnderLighttpd(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        missing = servers.Lighttpd.missing()
        if servers.find_program("wrk") is None:
            missing.append("wrk")
        if missing:
            raise unittest.SkipTest("not installed: " + ", ".join(missing))
        cls.banner = test_servers.program_banner()
        cls.site = servers.Site()
        for name, text in test_servers.CAPTIONS.items():
            cls.site.write_picture_file(name, text)
        cls.server = servers.Lighttpd(cls.site)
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

    def settle(self, server_pid, baseline):
        """Waits, within a bound, until the server has no children and no
        more descriptors than `baseline`; returns what is left."""
        deadline = time.monotonic() + SETTLE_LIMIT_SECONDS
        while True:
            left = (children(server_pid), self.site.running_programs(),
                    descriptors(server_pid))
            if (not left[0] and not left[1] and left[2] <= baseline) \
                    or time.monotonic() > deadline:
                return left
            time.sleep(0.1)

    def test_every_answer_under_load_is_the_right_page(self):
        expected = Expected(self.site, self.server, self.banner)
        captions = test_servers.CAPTIONS
        pages = [
            (f"{SCRIPT}/list", expected.list_page(1)),
            (f"{SCRIPT}/page?p=2", expected.list_page(2)),
            (f"{SCRIPT}/beach.gif?p=1",
             expected.picture_page("/beach.gif", "/page?p=1", True,
                                   captions["beach.html"])),
            (f"{SCRIPT}/sea%20view.jpg?p=2",
             expected.picture_page("/sea view.jpg", "/page?p=2", True,
                                   captions["sea view.html"])),
            (f"{SCRIPT}/nothere.jpg", expected.invalid_picture_page()),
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
        _, _, baseline = self.settle(server_pid, descriptors(server_pid))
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
        summary = (f"load: lighttpd, {CONNECTIONS} connections, {seconds}s: "
                   f"{total} requests, {rate:.1f} requests/s, "
                   f"{mismatched} wrong bodies, {bad_status} wrong statuses, "
                   f"{errors} socket errors; per page {seen}")
        print(summary)
        build_dir = os.environ.get("GALLERY_BUILD_DIR")
        if build_dir:
            with open(os.path.join(build_dir, "load-test.txt"), "w") as f:
                f.write(summary + "\n")

        self.assertEqual((mismatched, bad_status, errors), (0, 0, 0), output)
        self.assertEqual(ok, total, output)
        self.assertEqual(len(seen), len(pages))
        self.assertTrue(all(n > 0 for n in seen), output)

        zombies_or_running, programs, left = self.settle(server_pid, baseline)
        self.assertEqual(zombies_or_running, [], "children of the server left")
        self.assertEqual(programs, [], "gallery processes left")
        self.assertLessEqual(left, baseline, "descriptors left open in the server")


if __name__ == "__main__":
    unittest.main()
