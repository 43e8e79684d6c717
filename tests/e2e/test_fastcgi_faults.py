"""The FastCGI responder under faults: hostile records, quiet and slow
peers, dying workers, workers stuck in a hung file system, a full
descriptor table, a worker out of memory, oversized requests, signals and a
listening socket that goes away.

gallery.cgi is started here on a socket of our own, as a process manager
starts it (fastcgi.Responder), and asked through a FastCGI client whose
records are built by hand. It must become a supervisor with its workers;
whatever one peer does, costs at most that peer's request; every other
request is answered with the bytes a fresh CGI process gives; and every
fault leaves its one line in the error log (the responder's standard
error).
"""

import os
import re
import resource
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fastcgi  # noqa: E402
import servers  # noqa: E402
import test_fastcgi  # noqa: E402

# The limits docs/servers.md states.
REQUEST_LIMIT = 5
BODY_STALL_LIMIT = 5
ANSWER_LIMIT = 30
PARAMETERS_LIMIT = 1 << 20
BODY_LIMIT = 8 << 20
STOP_GRACE = 5
STUCK_LIMIT = ANSWER_LIMIT + 5

# What "answered at once" means while another peer holds a worker: half the
# shortest time limit, so that a request that waited for that peer (which
# takes the whole limit) still fails the check, and more than a page takes
# even in the sanitizer build on a busy machine, where a worker started
# afresh after another case's crash has been seen to take just over 1 s
# for its first page.
PROMPT_SECONDS = REQUEST_LIMIT / 2
# How much later than its limit a peer may be cut off on a busy machine.
LATE_SECONDS = 5.0

NORMAL = test_fastcgi.list_page(2)[0]
QUIET_CUT_OFF = r"^gallery\.cgi: FastCGI worker \d+: peer cut off: no whole request within 5 s$"


# The FUSE helper's interpreter: the system's, which has Debian's fusepy.
SYSTEM_PYTHON = "/usr/bin/python3"
SLOW_FS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "slow_fs.py")


def log_lines(responder, pattern):
    return re.findall(pattern, responder.log(), re.MULTILINE)


def wait_for_log_lines(responder, pattern, count, within=5):
    """The log's lines that match `pattern`, once there are `count` of them
    or `within` seconds have passed: a worker writes its line just after
    the peer sees the effect."""
    deadline = time.monotonic() + within
    while len(log_lines(responder, pattern)) < count and time.monotonic() < deadline:
        time.sleep(0.02)
    return log_lines(responder, pattern)


def wait_until(condition, within, what):
    """Returns once `condition()` holds; fails after `within` seconds."""
    deadline = time.monotonic() + within
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"not within {within} s: {what}")
        time.sleep(0.02)


def slow_fs_missing():
    """Why slow_fs.py cannot mount a file system here, or None."""
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse"
    if shutil.which("fusermount3") is None:
        return "fusermount3 not installed (Debian: fuse3)"
    if not os.access(SYSTEM_PYTHON, os.X_OK) or subprocess.run(
            [SYSTEM_PYTHON, "-c", "import fusepy"], capture_output=True).returncode != 0:
        return f"fusepy not installed for {SYSTEM_PYTHON} (Debian: python3-fusepy)"
    return None


def mount_slow_fs(test, source, mountpoint):
    """`source` mounted at `mountpoint` through slow_fs.py, where reads of
    files named SLOW* wait; unmounted after `test` in every case, once
    every waiting read has been let go. Skips `test` where FUSE cannot be
    mounted. Returns the helper's control folder."""
    missing = slow_fs_missing()
    if missing:
        test.skipTest(missing)
    control = tempfile.mkdtemp(prefix="slow-fs-", dir=os.path.dirname(mountpoint))
    os.makedirs(mountpoint)
    helper = subprocess.Popen([SYSTEM_PYTHON, SLOW_FS, source, mountpoint, control],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def unmount():
        let_slow_reads_go(control)
        subprocess.run(["fusermount3", "-u", "-z", mountpoint], capture_output=True)
        try:
            helper.wait(10)
        except subprocess.TimeoutExpired:
            helper.kill()
            helper.wait()
            subprocess.run(["fusermount3", "-u", "-z", mountpoint], capture_output=True)
        helper.stderr.close()
    test.addCleanup(unmount)
    deadline = time.monotonic() + 10
    while not os.path.ismount(mountpoint):
        if helper.poll() is not None or time.monotonic() > deadline:
            test.skipTest("FUSE cannot be mounted here: "
                          + helper.stderr.read().decode(errors="replace").strip())
        time.sleep(0.02)
    return control


def slow_reads_waiting(control):
    """The paths of the reads that have waited in slow_fs.py so far."""
    try:
        with open(os.path.join(control, "waiting")) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def let_slow_reads_go(control):
    open(os.path.join(control, "go"), "w").close()


class FaultsTestBase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if servers.fastcgi_missing():
            raise unittest.SkipTest(servers.fastcgi_missing())
        cls.site = servers.Site()

    @classmethod
    def tearDownClass(cls):
        cls.site.remove_checking_none_left()

    def start(self, **options):
        responder = fastcgi.Responder(self.site, **options)
        self.addCleanup(self.assert_no_sanitizer_findings, responder)
        self.addCleanup(responder.stop)
        return responder

    def assert_no_sanitizer_findings(self, responder):
        self.assertEqual(responder.sanitizer_findings(), "")

    def cgi_answer(self, variables, body=b""):
        return self.site.run_cgi(variables, body)[0]

    def replace_template(self, name, text):
        """`text` as the site's template `name` for this test; the one it
        replaces is put back after the test."""
        path = os.path.join(self.site.gallery_dir, name)
        with open(path, "rb") as f:
            original = f.read()

        def put_back():
            with open(path, "wb") as f:
                f.write(original)
        self.addCleanup(put_back)
        with open(path, "wb") as f:
            f.write(text)

    def assert_answered_normally(self, responder, prompt=False):
        """A normal request gets the very bytes a CGI process gives, within
        PROMPT_SECONDS when `prompt`."""
        start = time.monotonic()
        answer = responder.ask(NORMAL)
        took = time.monotonic() - start
        self.assertEqual(answer, self.normal_page)
        self.assertTrue(answer.startswith(b"Status: 200 OK\r\n"))
        if prompt:
            self.assertLess(took, PROMPT_SECONDS, "a request waited for another peer")

    def setUp(self):
        self.normal_page = self.cgi_answer(NORMAL)


class WorkersTest(FaultsTestBase):
    """The default number of workers: a crash, a kill or a quiet peer costs
    one connection, and the others are answered meanwhile."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.responder = fastcgi.Responder(cls.site)
        cls.started = time.monotonic()

    @classmethod
    def tearDownClass(cls):
        cls.responder.stop()
        findings = cls.responder.sanitizer_findings()
        super().tearDownClass()
        if findings:
            raise AssertionError("sanitizer findings:\n" + findings)

    def setUp(self):
        super().setUp()
        # Each test starts with a full set of workers, of which none died
        # quickly, so that a death now is restarted after the first pause.
        self.workers = self.responder.wait_for_workers()
        time.sleep(max(0.0, self.started + 1.2 - time.monotonic()))

    def test_the_supervisor_runs_a_worker_for_each_cpu_and_at_least_two(self):
        cpus = len(os.sched_getaffinity(0))
        self.assertEqual(len(self.workers), max(2, cpus))
        self.assertEqual(self.site.running_programs(),
                         sorted([self.responder.pid] + self.workers))
        self.assert_answered_normally(self.responder)

    def test_a_killed_worker_costs_nothing_but_itself(self):
        for round_ in ("one worker", "every worker"):
            with self.subTest(killed=round_):
                before = self.responder.wait_for_workers()
                killed = before[:1] if round_ == "one worker" else before
                for pid in killed:
                    os.kill(pid, signal.SIGKILL)
                self.assert_answered_normally(self.responder)
                after = self.responder.wait_for_workers(but=killed)
                self.assertEqual(sorted(set(before) - set(killed)),
                                 sorted(set(before) & set(after)))
                self.assert_answered_normally(self.responder)
                for pid in killed:
                    self.assertIn(f"gallery.cgi: FastCGI worker {pid} ended by signal 9 (Killed); "
                                  f"starting another in 100 ms\n", self.responder.log())
                time.sleep(1.2)

    def test_a_hostile_record_costs_only_its_own_connection(self):
        overflow = struct.pack(">BI", 0, 0x7ffffffe | 0x80000000)
        huge_name = struct.pack(">IB", 0x7ffffff0 | 0x80000000, 0) + b"HTTP_"
        cases = [
            # what is sent, whether its worker dies for it (None: it may)
            ("libfcgi's ReadParams overflows name and value length",
             fastcgi.begin_request() + fastcgi.record(fastcgi.PARAMS, overflow), True),
            ("a name longer than a worker's memory",
             fastcgi.begin_request() + fastcgi.record(fastcgi.PARAMS, huge_name), None),
            ("not FastCGI at all: an HTTP request",
             b"GET /cgi-bin/gallery.cgi/list HTTP/1.1\r\nHost: x\r\n\r\n", False),
            ("a record of an unknown version",
             b"\x02" + fastcgi.begin_request()[1:], False),
        ]
        for name, data, dies in cases:
            with self.subTest(sent=name):
                before = self.responder.wait_for_workers()
                with self.responder.connect() as hostile:
                    hostile.sendall(data)
                    self.assert_answered_normally(self.responder, prompt=True)
                    closed = fastcgi.wait_until_closed(hostile, REQUEST_LIMIT + LATE_SECONDS)
                    self.assertIsNotNone(closed, "the connection was kept open")
                    self.assertEqual(fastcgi.read_to_end(hostile), b"")
                # A worker that died did so before its connection closed; the
                # supervisor logs it a moment later.
                deadline = time.monotonic() + 5
                while True:
                    died = [pid for pid in before
                            if f"FastCGI worker {pid} ended by signal 6 (Aborted)"
                            in self.responder.log()]
                    gone = set(before) - set(self.responder.workers())
                    if gone <= set(died) or time.monotonic() > deadline:
                        break
                    time.sleep(0.02)
                if dies is not None:
                    self.assertEqual(len(died), 1 if dies else 0, self.responder.log())
                if not died:
                    self.assertEqual(self.responder.workers(), before)
                self.responder.wait_for_workers(but=died)
                self.assert_answered_normally(self.responder)
                if died:
                    time.sleep(1.2)  # the new worker is no quick death either

    def test_a_quiet_peer_holds_up_no_other_request(self):
        def keep_conn_idle(sock):
            sock.sendall(fastcgi.request(NORMAL, keep=True))
            self.assertEqual(fastcgi.read_answer(sock), self.normal_page)

        cases = [
            ("connects and sends nothing", lambda sock: None),
            ("sends one byte", lambda sock: sock.sendall(b"\x01")),
            ("keeps its connection idle with FCGI_KEEP_CONN", keep_conn_idle),
        ]
        for name, act in cases:
            with self.subTest(peer=name):
                before = self.responder.wait_for_workers()
                cut_offs = len(log_lines(self.responder, QUIET_CUT_OFF))
                with self.responder.connect() as quiet:
                    start = time.monotonic()
                    act(quiet)
                    for _ in range(5):
                        self.assert_answered_normally(self.responder, prompt=True)
                    closed = fastcgi.wait_until_closed(
                        quiet, REQUEST_LIMIT + LATE_SECONDS - (time.monotonic() - start))
                    self.assertIsNotNone(closed, "not cut off")
                    self.assertGreaterEqual(time.monotonic() - start, REQUEST_LIMIT - 0.1)
                    self.assertEqual(fastcgi.read_to_end(quiet), b"")
                self.assertEqual(len(wait_for_log_lines(self.responder, QUIET_CUT_OFF,
                                                        cut_offs + 1)), cut_offs + 1)
                self.assertEqual(self.responder.workers(), before)


class StalledPeersTest(FaultsTestBase):
    """Every way of stalling a connection, all at once, each cut off after
    its limit while other requests are answered at once. Enough workers for
    all of them and one more."""

    def test_every_stalled_peer_is_cut_off_after_its_limit(self):
        # The big picture page fills every buffer between the worker and a
        # peer that does not read it.
        self.replace_template("picturetemplate.html",
                              b"<#picture>\n" + b"<p>" + b"x" * 90 + b"</p>\n" * 80000)
        picture = test_fastcgi.picture_page("/beach.gif", 1)[0]
        with_body = dict(NORMAL, CONTENT_LENGTH="1000")

        def drip(sock):
            # Never quiet for long, and never done within the limit.
            for byte in fastcgi.request(NORMAL):
                try:
                    sock.sendall(bytes([byte]))
                except OSError:
                    return
                if fastcgi.wait_until_closed(sock, 0.5) is not None:
                    return

        cases = [
            # the peer, what it does, its limit, the end of the log line
            ("sends nothing", lambda sock: None, REQUEST_LIMIT,
             "no whole request within 5 s"),
            ("sends one byte", lambda sock: sock.sendall(b"\x01"), REQUEST_LIMIT,
             "no whole request within 5 s"),
            ("sends half of the parameters",
             lambda sock: sock.sendall(fastcgi.request(NORMAL)[:40]), REQUEST_LIMIT,
             "no whole request within 5 s"),
            ("drips its request, a byte every half second", drip, REQUEST_LIMIT,
             "no whole request within 5 s"),
            ("stops sending its body",
             lambda sock: sock.sendall(fastcgi.begin_request()
                                       + fastcgi.stream(fastcgi.PARAMS, fastcgi.params(with_body))
                                       + fastcgi.record(fastcgi.STDIN, b"p=1&")),
             BODY_STALL_LIMIT, "the request body stalled for 5 s"),
            ("does not read its answer",
             lambda sock: sock.sendall(fastcgi.request(picture)), ANSWER_LIMIT,
             "request not answered within 30 s"),
        ]
        responder = self.start(workers=len(cases) + 1)
        results = {}

        def stall(name, act, limit):
            with responder.connect(timeout=ANSWER_LIMIT * 3) as sock:
                start = time.monotonic()
                act(sock)
                closed = fastcgi.wait_until_closed(sock, limit * 2 + LATE_SECONDS)
                results[name] = (None if closed is None else time.monotonic() - start,
                                 fastcgi.read_to_end(sock))

        threads = [threading.Thread(target=stall, args=(name, act, limit))
                   for name, act, limit, _ in cases]
        for thread in threads:
            thread.start()
        try:
            # Meanwhile, every other request is answered at once.
            while any(t.is_alive() for t in threads):
                self.assert_answered_normally(responder, prompt=True)
                time.sleep(0.2)
        finally:
            for thread in threads:
                thread.join()
        for name, _, limit, line in cases:
            with self.subTest(peer=name):
                took, received = results[name]
                self.assertIsNotNone(took, "not cut off")
                self.assertGreaterEqual(took, limit - 0.1)
                self.assertLess(took, limit + LATE_SECONDS)
                kinds = [kind for kind, _ in fastcgi.records(received)]
                if limit == ANSWER_LIMIT:
                    # The start of the answer, and not its end.
                    self.assertEqual(kinds[0], fastcgi.STDOUT)
                    self.assertNotIn(fastcgi.END_REQUEST, kinds)
                else:
                    self.assertEqual(received, b"")
        for line in {line for *_, line in cases}:
            count = sum(1 for *_, other in cases if other == line)
            pattern = (r"^gallery\.cgi: FastCGI worker \d+: peer cut off: "
                       + re.escape(line) + "$")
            self.assertEqual(len(wait_for_log_lines(responder, pattern, count)), count)
        self.assert_answered_normally(responder, prompt=True)
        self.assertEqual(len(responder.workers()), len(cases) + 1)
        self.assertNotIn("ended by", responder.log())
        # No worker ended and was replaced: a cut-off peer costs its worker
        # nothing but the connection.
        self.assertNotIn("starting another", responder.log())


class StuckWorkerTest(FaultsTestBase):
    """Workers held in reads that no time limit ends, from a hung file
    system: the supervisor kills each after the stuck limit, and another
    takes its place."""

    def test_workers_stuck_in_a_file_system_read_are_killed_and_replaced(self):
        # The picture folder on a file system where reading SLOW.html, the
        # caption of SLOW.jpg, hangs until the test lets it go.
        pictures = self.site.pictures_dir
        shutil.copy(os.path.join(pictures, "dune.jpg"), os.path.join(pictures, "SLOW.jpg"))
        with open(os.path.join(pictures, "SLOW.html"), "w") as f:
            f.write("A caption on a hung file system\n")
        mountpoint = os.path.join(self.site.root, "slow-pictures")
        control = mount_slow_fs(self, pictures, mountpoint)
        self.site.write_settings(servers.site_settings(mountpoint))
        self.addCleanup(self.site.write_settings, servers.site_settings(pictures))
        picture = test_fastcgi.picture_page("/dune.jpg")[0]
        page = self.cgi_answer(picture)
        self.assertTrue(page.startswith(b"Status: 200 OK\r\n"))

        responder = self.start(workers=2)
        before = responder.workers()
        # Run before the responder is stopped: a killed worker ends only
        # once its read goes on.
        self.addCleanup(let_slow_reads_go, control)
        stuck = [responder.connect(timeout=STUCK_LIMIT * 3) for _ in before]
        for sock in stuck:
            self.addCleanup(sock.close)
        sent = time.monotonic()
        for sock in stuck:
            sock.sendall(fastcgi.request(test_fastcgi.picture_page("/SLOW.jpg")[0]))
        wait_until(lambda: len(slow_reads_waiting(control)) == len(before), 10,
                   "every worker reading SLOW.html")
        # Every worker is stuck, and stays so until the test lets the reads
        # go: only a worker started in the place of a killed one answers.
        self.assertEqual(responder.ask(picture, timeout=STUCK_LIMIT + 2 * LATE_SECONDS), page)
        self.assertGreaterEqual(time.monotonic() - sent, STUCK_LIMIT)
        killed = wait_for_log_lines(responder, r"^gallery\.cgi: FastCGI worker (\d+) still on "
                                               r"one request after 35 s; killed$", len(before))
        self.assertEqual(sorted(int(pid) for pid in killed), before)

        let_slow_reads_go(control)
        for sock in stuck:
            # Ended with its worker, unanswered.
            self.assertEqual(fastcgi.read_to_end(sock), b"")
        responder.wait_for_workers(but=before)
        self.assertEqual(responder.ask(picture), page)
        # One line for each, and none when the killed worker is reaped.
        self.assertEqual(sorted(responder.log().splitlines()),
                         sorted(f"gallery.cgi: FastCGI worker {pid} still on one request after "
                                f"35 s; killed" for pid in before))


class OneWorkerTest(FaultsTestBase):
    """One worker, so that it is known which process answers: it goes on
    after every refused request and through a full descriptor table, and is
    restarted with a growing pause when it keeps dying."""

    def test_a_request_over_a_size_limit_gets_413_and_the_worker_goes_on(self):
        responder = self.start(workers=1)
        [worker] = responder.workers()

        def padded(total):
            """NORMAL with one more parameter, so that the names and values
            come to `total` bytes, FCGI_ROLE=RESPONDER (which libfcgi adds)
            included."""
            name = "HTTP_X_PADDING"
            size = sum(len(k) + len(v) for k, v in NORMAL.items()) + len(name)
            size += len("FCGI_ROLE") + len("RESPONDER")
            return dict(NORMAL, **{name: "x" * (total - size)})

        def refusal(message):
            page = (b"<html><title>Request Entity Too Large 413</title>\r\n"
                    b"<h1>Request Entity Too Large 413</h1><hr>\r\n"
                    + message.encode() + b"<br></html>\r\n")
            return (b"Status: 413 Request Entity Too Large\r\nContent-Type: text/html\r\n"
                    b"Content-Length: %d\r\nContent:\r\n\r\n" % len(page)) + page

        def parameters_refused(size):
            return refusal(f"Request parameters of {size} bytes; at most "
                           f"{PARAMETERS_LIMIT} bytes are accepted.")

        def body_refused(size):
            return refusal(f"Request body of {size} bytes; at most {BODY_LIMIT} bytes "
                           f"are accepted.")

        normal = self.normal_page
        cases = [
            # name, variables, body, answer
            ("parameters of exactly the limit", padded(PARAMETERS_LIMIT), b"", normal),
            ("parameters one byte over", padded(PARAMETERS_LIMIT + 1), b"",
             parameters_refused(PARAMETERS_LIMIT + 1)),
            ("parameters of 4 MiB", padded(4 * PARAMETERS_LIMIT), b"",
             parameters_refused(4 * PARAMETERS_LIMIT)),
            ("a body of exactly the limit", dict(NORMAL, CONTENT_LENGTH=str(BODY_LIMIT)),
             b"b" * BODY_LIMIT, normal),
            ("a body one byte over", dict(NORMAL, CONTENT_LENGTH=str(BODY_LIMIT + 1)),
             b"b" * 100, body_refused(BODY_LIMIT + 1)),
            ("a body of 2 GiB announced", dict(NORMAL, CONTENT_LENGTH="2147483647"), b"",
             body_refused(2147483647)),
            # The length is read as the request reads it: HTTP_CONTENT_LENGTH
            # first, CONTENT_LENGTH when it is empty, a 32-bit number or none.
            ("HTTP_CONTENT_LENGTH over, CONTENT_LENGTH within",
             dict(NORMAL, HTTP_CONTENT_LENGTH=str(BODY_LIMIT + 1), CONTENT_LENGTH="3"),
             b"p=1", body_refused(BODY_LIMIT + 1)),
            ("CONTENT_LENGTH over, HTTP_CONTENT_LENGTH within",
             dict(NORMAL, HTTP_CONTENT_LENGTH="3", CONTENT_LENGTH=str(BODY_LIMIT + 1)),
             b"p=1", normal),
            ("CONTENT_LENGTH over, HTTP_CONTENT_LENGTH empty",
             dict(NORMAL, HTTP_CONTENT_LENGTH="", CONTENT_LENGTH=str(BODY_LIMIT + 1)),
             b"p=1", body_refused(BODY_LIMIT + 1)),
            ("CONTENT_LENGTH no 32-bit number", dict(NORMAL, CONTENT_LENGTH="99999999999"),
             b"p=1", normal),
        ]
        for name, variables, body, answer in cases:
            with self.subTest(request=name):
                self.assertEqual(responder.ask(variables, body), answer)
                self.assert_answered_normally(responder)
                self.assertEqual(responder.workers(), [worker])
        refused = [answer for *_, answer in cases if answer != normal]
        self.assertEqual(len(log_lines(responder, r"^gallery\.cgi: FastCGI worker \d+: request "
                                                  r"refused: Request (parameters|body) of \d+ "
                                                  r"bytes; at most \d+ bytes are accepted\.$")),
                         len(refused))
        self.assertIn(f"gallery.cgi: FastCGI worker {worker}: request refused: Request parameters "
                      f"of {PARAMETERS_LIMIT + 1} bytes; at most {PARAMETERS_LIMIT} bytes are "
                      f"accepted.\n", responder.log())

    def test_a_connection_waiting_behind_a_cut_off_one_gets_a_whole_limit(self):
        # libfcgi, having dropped the quiet connection, would take the next
        # one in the same call, with the limit already passed.
        responder = self.start(workers=1)
        [worker] = responder.workers()
        whole = fastcgi.request(NORMAL)
        with responder.connect() as quiet:
            start = time.monotonic()
            time.sleep(1)
            with responder.connect() as waiting:
                # Half of its request now, the rest once the quiet one is
                # cut off: well within a limit of its own.
                waiting.sendall(whole[:len(whole) // 2])
                closed = fastcgi.wait_until_closed(quiet, REQUEST_LIMIT + LATE_SECONDS)
                self.assertIsNotNone(closed, "not cut off")
                self.assertGreaterEqual(time.monotonic() - start, REQUEST_LIMIT - 0.1)
                time.sleep(0.5)
                waiting.sendall(whole[len(whole) // 2:])
                self.assertEqual(fastcgi.read_answer(waiting), self.normal_page)
        self.assertEqual(len(wait_for_log_lines(responder, QUIET_CUT_OFF, 1)), 1)
        self.assertEqual(responder.workers(), [worker])

    def test_a_full_descriptor_table_is_waited_out(self):
        responder = self.start(workers=1, reports_in_log=True)
        [worker] = responder.workers()
        fastcgi.wait_until_idle(worker)
        soft, hard = resource.prlimit(worker, resource.RLIMIT_NOFILE)
        open_fds = {int(fd) for fd in os.listdir(f"/proc/{worker}/fd")}
        lowest_free = min(set(range(len(open_fds) + 1)) - open_fds)
        # The next descriptor the worker would get is over the limit.
        resource.prlimit(worker, resource.RLIMIT_NOFILE, (lowest_free, hard))
        answers = {}

        def ask(i):
            answers[i] = responder.ask(NORMAL, timeout=60)

        threads = [threading.Thread(target=ask, args=(i,)) for i in range(3)]
        for thread in threads:
            thread.start()
        cpu_before = fastcgi.cpu_seconds(worker)
        time.sleep(1.5)
        cpu_used = fastcgi.cpu_seconds(worker) - cpu_before
        self.assertEqual(answers, {}, "answered over the descriptor limit")
        self.assertIn(f"gallery.cgi: FastCGI worker {worker}: cannot accept connections (Too many "
                      f"open files); trying again every 100 ms\n", responder.log())
        # Waiting, not spinning.
        self.assertLess(cpu_used, 0.3)
        resource.prlimit(worker, resource.RLIMIT_NOFILE, (soft, hard))
        for thread in threads:
            thread.join(60)
        self.assertEqual(answers, {i: self.normal_page for i in range(3)})
        self.assertIn(f"gallery.cgi: FastCGI worker {worker}: accepting connections again\n",
                      responder.log())
        self.assertEqual(responder.workers(), [worker])
        self.assert_answered_normally(responder)

    def test_a_worker_that_keeps_dying_is_restarted_ever_more_slowly(self):
        responder = self.start(workers=1)
        [worker] = responder.workers()
        time.sleep(1.2)  # lived long enough for its death to be no crash loop
        pauses = [100, 200, 400, 800, 1600]
        for pause in pauses:
            killed = time.monotonic()
            os.kill(worker, signal.SIGKILL)
            [worker] = responder.wait_for_workers(but=[worker])
            # Measured from before the kill: never shorter than the pause.
            self.assertGreaterEqual(time.monotonic() - killed, pause / 1000)
        self.assertEqual(log_lines(responder, r"^gallery\.cgi: FastCGI worker \d+ ended by "
                                              r"signal 9 \(Killed\); starting another in "
                                              r"(\d+) ms$"),
                         [str(p) for p in pauses])
        self.assert_answered_normally(responder)


class OutOfMemoryTest(FaultsTestBase):
    """A worker whose memory runs out, its address-space limit lowered from
    outside as the items it keeps would fill it: it lets go of everything it
    keeps and answers afresh, and one that cannot answer even so ends and
    is replaced. The templates are 48 MiB of text without tags, so that a
    page costs 96 MiB (its kept template and the kept answer), far more
    than anything else a request allocates."""

    PAGE_BYTES = 48 << 20
    LET_GO = ("gallery.cgi: out of memory (std::bad_alloc): everything kept between requests "
              "let go; answering afresh\n")

    def setUp(self):
        super().setUp()
        self.responder = self.start(workers=1)
        [self.worker] = self.responder.workers()
        self.limit = resource.prlimit(self.worker, resource.RLIMIT_AS)
        if self.limit[0] == resource.RLIM_INFINITY:
            self.skipTest("the worker sets no address-space limit (a sanitizer build, whose "
                          "shadow memory alone is larger)")
        line = b"x" * 63 + b"\n"
        for name in ("listtemplate.html", "picturetemplate.html"):
            self.replace_template(name, name.encode() + b"\n" + line * (self.PAGE_BYTES // 64))
        self.list_page = NORMAL
        self.picture_page = test_fastcgi.picture_page("/aurora.jpg")[0]
        # What a CGI process answers, and so must a worker, with nothing in
        # its error stream.
        self.fresh = {name: (self.cgi_answer(variables), "")
                      for name, variables in (("list", self.list_page),
                                              ("picture", self.picture_page))}
        # Old enough for a worker to keep.
        time.sleep(test_fastcgi.SETTLE_SECONDS)

    def ask(self, responder, variables):
        """The answer, and the lines the request wrote to its error stream."""
        with responder.connect() as sock:
            sock.sendall(fastcgi.request(variables))
            records = fastcgi.read_records(sock)
        answer = b"".join(r.content for r in records if r.kind == fastcgi.STDOUT)
        return answer, b"".join(r.content for r in records if r.kind == fastcgi.STDERR).decode()

    @staticmethod
    def address_space(pid):
        with open(f"/proc/{pid}/status") as f:
            [kib] = re.findall(r"^VmSize:\s+(\d+) kB$", f.read(), re.MULTILINE)
        return int(kib) << 10

    def test_a_worker_out_of_memory_lets_go_of_what_it_keeps_and_answers_afresh(self):
        self.assertEqual(self.ask(self.responder, self.list_page), self.fresh["list"])
        # Room for less than the picture page (96 MiB), but for all of it
        # once the list page's are let go.
        kept = self.address_space(self.worker)
        resource.prlimit(self.worker, resource.RLIMIT_AS, (kept + (64 << 20), self.limit[1]))
        self.assertEqual(self.ask(self.responder, self.picture_page),
                         (self.fresh["picture"][0], self.LET_GO))
        self.assertEqual(self.ask(self.responder, self.picture_page), self.fresh["picture"])
        resource.prlimit(self.worker, resource.RLIMIT_AS, self.limit)
        for name, variables in (("list", self.list_page), ("picture", self.picture_page),
                                ("list", self.list_page)):
            self.assertEqual(self.ask(self.responder, variables), self.fresh[name])
        self.assertEqual(self.responder.workers(), [self.worker])
        self.assertEqual(self.responder.log(), "")

    def test_a_worker_out_of_memory_with_nothing_kept_is_replaced(self):
        # Room for the worker's first steps, not for a page.
        resource.prlimit(self.worker, resource.RLIMIT_AS,
                         (self.address_space(self.worker) + (32 << 20), self.limit[1]))
        page = (b"<h1>Internal Application Error</h1>\r\n<p>std::bad_alloc\r\n"
                b'<p><hr width="100%"><i>/list</i>')
        self.assertEqual(self.ask(self.responder, self.list_page),
                         (b"Status: 500 Internal Server Error\r\nContent-Type: text/html\r\n"
                          b"Content-Length: %d\r\nContent:\r\n\r\n" % len(page) + page,
                          "gallery.cgi: std::bad_alloc\n"))
        [replacement] = self.responder.wait_for_workers(but=[self.worker])
        self.assertEqual(self.ask(self.responder, self.list_page), self.fresh["list"])
        self.assertEqual(self.responder.workers(), [replacement])
        self.assertRegex(self.responder.log(),
                         f"^gallery\\.cgi: FastCGI worker {self.worker}: out of memory with "
                         f"nothing kept; ending, for another to take its place\n"
                         f"gallery\\.cgi: FastCGI worker {self.worker} exited with status 4; "
                         f"starting another in \\d+ ms\n$")


class StopTest(FaultsTestBase):
    """SIGTERM, SIGINT or SIGQUIT to the supervisor stops every worker;
    nothing of the gallery outlives the supervisor, however it ends."""

    def assert_nothing_left(self, responder, within):
        deadline = time.monotonic() + within
        while self.site.running_programs() and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(self.site.running_programs(), [], responder.log())

    def test_a_stop_signal_ends_every_worker(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGQUIT):
            with self.subTest(signal=sig.name):
                responder = self.start()
                self.assert_answered_normally(responder)
                start = time.monotonic()
                self.assertEqual(responder.stop(sig), 0)
                self.assertLess(time.monotonic() - start, STOP_GRACE)
                self.assert_nothing_left(responder, 0)
                self.assertEqual(responder.log(), "")

    def test_a_worker_busy_past_the_grace_period_is_killed(self):
        self.replace_template("listtemplate.html", b"<table><#filelist></table>\n"
                              + b"<p>" + b"x" * 90 + b"</p>\n" * 80000)
        responder = self.start(workers=1)
        [worker] = responder.workers()
        with responder.connect() as reader:
            reader.sendall(fastcgi.request(NORMAL))
            # The worker is writing the answer, which the peer does not read.
            header = reader.recv(8, socket.MSG_WAITALL)
            self.assertEqual(header[:2], bytes([fastcgi.VERSION, fastcgi.STDOUT]))
            start = time.monotonic()
            self.assertEqual(responder.stop(signal.SIGTERM), 0)
            took = time.monotonic() - start
        self.assertGreaterEqual(took, STOP_GRACE - 0.1)
        self.assertLess(took, STOP_GRACE + LATE_SECONDS)
        self.assertIn(f"gallery.cgi: FastCGI worker {worker} still running after SIGTERM; "
                      f"killed\n", responder.log())
        self.assert_nothing_left(responder, 0)

    def test_workers_end_with_a_killed_supervisor(self):
        responder = self.start()
        self.assertEqual(len(responder.workers()), responder.expected_workers)
        responder.process.kill()
        responder.process.wait()
        self.assert_nothing_left(responder, 5)

    def test_the_supervisor_ends_when_the_listening_socket_is_gone(self):
        responder = self.start(tcp=True, keep_socket=True)
        self.assert_answered_normally(responder)
        # The socket the gallery shares with us stops listening.
        responder.listener.shutdown(socket.SHUT_RDWR)
        self.assertEqual(responder.process.wait(STOP_GRACE + LATE_SECONDS), 1)
        self.assertIn("gallery.cgi: FastCGI: the listening socket is gone; stopping\n",
                      responder.log())
        self.assert_nothing_left(responder, 0)


class SignalsTest(FaultsTestBase):
    """The signals other daemons take for "reload", "quit gracefully" or
    "reopen the logs", sent to the supervisor and its workers alike (their
    process group, as a script that signals every gallery.cgi would): the
    request in hand is answered whole, and then SIGHUP has renewed the
    workers, SIGQUIT has stopped them and the supervisor, and SIGUSR1 and
    SIGUSR2 have changed nothing."""

    def test_the_request_in_hand_is_answered_whatever_the_signal(self):
        # A page too big for the socket's buffers: its worker is still
        # writing it while the peer does not read.
        self.replace_template("listtemplate.html", b"<table><#filelist></table>\n"
                              + b"<p>" + b"x" * 90 + b"</p>\n" * 80000)
        page = self.cgi_answer(NORMAL)
        cases = [
            # the signal, what becomes of the workers
            (signal.SIGHUP, "renewed"),
            (signal.SIGUSR1, "kept"),
            (signal.SIGUSR2, "kept"),
            (signal.SIGQUIT, "stopped"),
        ]
        for sig, workers in cases:
            with self.subTest(signal=sig.name):
                responder = self.start(workers=2)
                before = responder.workers()
                with responder.connect() as reader:
                    reader.sendall(fastcgi.request(NORMAL))
                    self.assertTrue(select.select([reader], [], [], 30)[0], "no answer begun")
                    os.killpg(responder.pid, sig)
                    # The idle worker ends at once; the busy one after its
                    # answer.
                    if workers == "renewed":
                        wait_until(lambda: len(set(responder.workers()) - set(before)) == 1,
                                   STOP_GRACE, "the idle worker replaced")
                    elif workers == "stopped":
                        wait_until(lambda: len(responder.workers()) == 1, STOP_GRACE,
                                   "the idle worker stopped")
                    self.assertIsNone(responder.process.poll())
                    self.assertEqual(fastcgi.read_answer(reader), page)
                if workers == "stopped":
                    self.assertEqual(responder.process.wait(STOP_GRACE + LATE_SECONDS), 0)
                    self.assertEqual(self.site.running_programs(), [])
                else:
                    if workers == "renewed":
                        responder.wait_for_workers(but=before)
                    else:
                        self.assertEqual(responder.workers(), before)
                    self.assertEqual(responder.ask(NORMAL), page)
                    self.assertEqual(responder.stop(), 0)
                self.assertEqual(responder.log(), "")


class WebServerAddressesTest(FaultsTestBase):
    """FCGI_WEB_SERVER_ADDRS, libfcgi's list of the web servers that may
    connect over TCP, holds as it did while libfcgi accepted connections."""

    def test_only_listed_addresses_are_answered(self):
        cases = [
            # FCGI_WEB_SERVER_ADDRS (None: unset), whether 127.0.0.1 is
            # answered, as libfcgi's own accept decided
            (None, True),
            ("", True),
            ("127.0.0.1", True),
            ("10.1.2.3,127.0.0.1", True),
            ("127.0.0.2", False),
            ("10.1.2.3, 127.0.0.1", False),
        ]
        for addresses, answered in cases:
            with self.subTest(FCGI_WEB_SERVER_ADDRS=addresses):
                environment = {} if addresses is None else {"FCGI_WEB_SERVER_ADDRS": addresses}
                responder = self.start(workers=1, tcp=True, environment=environment)
                if answered:
                    self.assert_answered_normally(responder)
                else:
                    with self.assertRaises((fastcgi.ConnectionEnded, ConnectionResetError)):
                        responder.ask(NORMAL)
                responder.stop()


if __name__ == "__main__":
    unittest.main()
