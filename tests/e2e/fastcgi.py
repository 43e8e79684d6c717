"""Talking FastCGI to the gallery ourselves, and starting it as a process
manager does.

The records are built here by hand, so that a test can send anything: a
whole request, a request cut short or dripped byte by byte, a record that
lies about its lengths. A Responder is gallery.cgi started on a listening
socket of our own (Unix or TCP) as its standard input, its standard error
in a log file, in a session of its own; it knows the supervisor's process
and finds its workers.
"""

import collections
import os
import re
import select
import signal
import socket
import struct
import subprocess
import tempfile
import time

import servers

VERSION = 1
BEGIN_REQUEST, ABORT_REQUEST, END_REQUEST, PARAMS, STDIN, STDOUT, STDERR = 1, 2, 3, 4, 5, 6, 7
RESPONDER = 1
KEEP_CONN = 1

START_LIMIT_SECONDS = 30


def record(kind, content=b"", request_id=1):
    padding = -len(content) % 8
    return (struct.pack(">BBHHBx", VERSION, kind, request_id, len(content), padding)
            + content + b"\0" * padding)


def stream(kind, data, request_id=1):
    """`data` as records of `kind`, then the empty record that ends them."""
    chunks = [data[i:i + 65535] for i in range(0, len(data), 65535)]
    return b"".join(record(kind, c, request_id) for c in chunks) + record(kind, b"", request_id)


def length(n):
    return bytes([n]) if n < 128 else struct.pack(">I", n | 0x80000000)


def name_value(name, value):
    return length(len(name)) + length(len(value)) + name + value


def begin_request(request_id=1, keep=False):
    return record(BEGIN_REQUEST, struct.pack(">HB5x", RESPONDER, KEEP_CONN if keep else 0),
                  request_id)


def params(variables):
    return b"".join(name_value(k.encode("latin-1"), v.encode("latin-1"))
                    for k, v in variables.items())


def request(variables, body=b"", request_id=1, keep=False):
    """The bytes of one whole request, as a web server sends it."""
    return (begin_request(request_id, keep) + stream(PARAMS, params(variables), request_id)
            + stream(STDIN, body, request_id))


class ConnectionEnded(Exception):
    """The responder closed the connection before the end of the answer."""

    def __init__(self, stdout):
        super().__init__(f"connection closed after {len(stdout)} bytes of answer")
        self.stdout = stdout


Record = collections.namedtuple("Record", "version kind request_id content")


def read_records(sock):
    """Every record the responder sends, up to and including the first
    FCGI_END_REQUEST; ConnectionEnded when the connection ends before."""
    found = []

    def exactly(n):
        data = b""
        while len(data) < n:
            chunk = sock.recv(n - len(data))
            if not chunk:
                raise ConnectionEnded(b"".join(r.content for r in found if r.kind == STDOUT))
            data += chunk
        return data

    while True:
        version, kind, request_id, content_length, padding = struct.unpack(">BBHHBx",
                                                                           exactly(8))
        content = exactly(content_length + padding)[:content_length]
        found.append(Record(version, kind, request_id, content))
        if kind == END_REQUEST:
            return found


def read_answer(sock):
    """Everything the request's FCGI_STDOUT records carry, up to its
    FCGI_END_REQUEST; ConnectionEnded when the connection ends before."""
    return b"".join(r.content for r in read_records(sock) if r.kind == STDOUT)


def records(data):
    """(kind, content) of each whole record in `data`."""
    found = []
    while len(data) >= 8:
        _, kind, _, content_length, padding = struct.unpack(">BBHHBx", data[:8])
        if len(data) < 8 + content_length + padding:
            break
        found.append((kind, data[8:8 + content_length]))
        data = data[8 + content_length + padding:]
    return found


def read_to_end(sock):
    """Every byte until the responder closes the connection."""
    data = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk


def wait_until_closed(sock, limit):
    """Seconds until the other end shuts the connection down or closes it,
    without reading anything; None when it has not after `limit` seconds."""
    poller = select.poll()
    poller.register(sock, select.POLLRDHUP | select.POLLHUP)
    start = time.monotonic()
    if not poller.poll(limit * 1000):
        return None
    return time.monotonic() - start


def children(pid):
    """The processes, zombies aside, whose parent is `pid`."""
    return sorted(child for child, state in servers.child_processes(pid) if state != "Z")


def wait_for_children(pid, count):
    """The children of `pid` once there are `count` of them."""
    deadline = time.monotonic() + START_LIMIT_SECONDS
    while len(children(pid)) != count:
        if time.monotonic() > deadline:
            raise AssertionError(f"process {pid} has children {children(pid)}, "
                                 f"not {count}")
        time.sleep(0.01)
    return children(pid)


def cpu_seconds(pid):
    """User and system time the running process `pid` has used."""
    fields = servers.process_stat(pid)
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# x86-64 and arm64 numbers of ppoll, where an idle worker waits for a
# connection.
PPOLL_SYSCALLS = {"271", "73"}


def wait_until_idle(pid, timeout=10):
    """Waits until the worker `pid` is blocked waiting for a connection,
    done with starting up: a test that takes descriptors away from a worker
    that is still opening what it needs would see it fail at start-up
    instead."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/syscall") as f:
                if f.read().split(" ", 1)[0] in PPOLL_SYSCALLS:
                    return
        except OSError:
            pass
        time.sleep(0.01)
    raise AssertionError(f"worker {pid} never waited for a connection")


class Responder:
    """gallery.cgi of `site` started on a listening socket of our own, as a
    FastCGI process manager starts it. `workers` sets
    GALLERY_FASTCGI_WORKERS (None leaves it unset); `tcp` listens on a
    loopback port instead of a Unix socket; `keep_socket` keeps our copy of
    the listening socket open."""

    def __init__(self, site, workers=None, tcp=False, environment=None,
                 keep_socket=False, reports_in_log=False):
        self.site = site
        # Its socket, log and sanitizer reports.
        self.dir = tempfile.mkdtemp(prefix="fastcgi-", dir=site.server_dir)
        env = {"PATH": os.defpath}
        # libfcgi aborts on a record whose lengths it cannot allocate (the
        # tests send such records on purpose). A sanitizer build would take
        # the impossible allocation for a finding of its own and end the
        # process with a report; allocator_may_return_null lets malloc fail
        # as glibc's does, so that libfcgi aborts as in the normal build, and
        # leaves one warning. The reports go to a folder of this responder's
        # own, which sanitizer_findings() reads: that warning is expected,
        # anything else is a finding.
        #
        # With `reports_in_log` they go to the responder's log (standard
        # error) instead, for a test that leaves a worker no descriptor to
        # spare: a sanitizer that cannot open its report file ends the
        # process, saying only that, so a finding would go unread.
        self.reports = os.path.join(self.dir, "sanitizer")
        self.reports_in_log = reports_in_log
        os.makedirs(self.reports)
        # The build's own default names a report folder; it is overridden
        # either way, since options later in the list win.
        log_path = ("log_path=stderr" if reports_in_log
                    else "log_path=" + os.path.join(self.reports, "report"))
        env["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"),
                                                     "allocator_may_return_null=1", log_path]))
        env["UBSAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("UBSAN_OPTIONS"),
                                                      log_path]))
        if workers is not None:
            env["GALLERY_FASTCGI_WORKERS"] = str(workers)
        env.update(environment or {})
        if tcp:
            self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.listener.bind(("127.0.0.1", 0))
            self.address = self.listener.getsockname()
            self.family = socket.AF_INET
        else:
            self.address = os.path.join(self.dir, "gallery.sock")
            self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.listener.bind(self.address)
            self.family = socket.AF_UNIX
        self.listener.listen(128)
        self.log_path = os.path.join(self.dir, "gallery.log")
        with open(self.log_path, "wb") as log:
            # SIGINT at its default, whatever the test runner left it at: a
            # responder started with SIGINT ignored keeps ignoring it.
            self.process = subprocess.Popen(
                [site.cgi_path()], stdin=self.listener.fileno(), stdout=log,
                stderr=log, env=env, start_new_session=True,
                preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        if not keep_socket:
            self.listener.close()
            self.listener = None
        self.expected_workers = (workers if workers is not None
                                 else max(2, len(os.sched_getaffinity(0))))
        self.wait_for_workers()

    @property
    def pid(self):
        return self.process.pid

    def workers(self):
        return children(self.pid)

    def wait_for_workers(self, but=()):
        """The workers, once there are as many as expected and none of them
        is in `but`."""
        deadline = time.monotonic() + START_LIMIT_SECONDS
        while True:
            workers = self.workers()
            if len(workers) == self.expected_workers and not set(workers) & set(but) \
                    and all(self.runs_the_program(w) for w in workers):
                return workers
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise AssertionError(f"workers {workers}, expected {self.expected_workers} "
                                     f"new ones; log:\n{self.log()}")
            time.sleep(0.01)

    def runs_the_program(self, pid):
        try:
            return os.readlink(f"/proc/{pid}/exe") == self.site.cgi_path()
        except OSError:
            return False

    def connect(self, timeout=30):
        sock = socket.socket(self.family, socket.SOCK_STREAM)
        sock.settimeout(timeout)
        sock.connect(self.address)
        return sock

    def ask(self, variables, body=b"", timeout=30):
        """The answer to one whole request on a connection of its own."""
        with self.connect(timeout) as sock:
            sock.sendall(request(variables, body))
            return read_answer(sock)

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def sanitizer_findings(self):
        """What the sanitizers of a sanitizer build reported, but for the
        warning that libfcgi's impossible allocation leaves."""
        findings = []
        expected = re.compile(r"==[\w.]+==\d+==WARNING: AddressSanitizer failed to "
                              r"allocate 0x[0-9a-f]+ bytes")
        if self.reports_in_log:
            lines = [line for line in self.log().splitlines()
                     if ("Sanitizer" in line or "runtime error:" in line)
                     and not expected.fullmatch(line)]
            return "--- log\n" + "\n".join(lines) if lines else ""
        for name in sorted(os.listdir(self.reports)):
            with open(os.path.join(self.reports, name), errors="replace") as f:
                lines = [line for line in f.read().splitlines()
                         if line and not expected.fullmatch(line)]
            if lines:
                findings.append(f"--- {name}\n" + "\n".join(lines))
        return "\n".join(findings)

    def stop(self, sig=signal.SIGTERM, timeout=15):
        """Sends `sig` to the supervisor and returns its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            return self.process.wait(timeout)
        finally:
            servers.end_process_group(self.pid)
            if self.listener is not None:
                self.listener.close()
            if self.family == socket.AF_UNIX and os.path.exists(self.address):
                os.remove(self.address)
