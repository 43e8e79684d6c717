"""A file system that hangs, for the FastCGI fault tests: a FUSE
passthrough of a folder in which every read of a file whose name starts
with "SLOW" waits until it is let go, as a read from a hung network file
system does.

    /usr/bin/python3 slow_fs.py SOURCE MOUNTPOINT CONTROL

mounts SOURCE at MOUNTPOINT and runs until unmounted. Each read that
waits adds its path as a line to CONTROL/waiting when it starts; every
waiting read goes on once the file CONTROL/go exists, or after
LONGEST_WAIT seconds, so that nothing waits for ever on a test that died.

It needs fusepy (Debian: python3-fusepy, for the system's python3) and
libfuse; start_slow_fs() in test_fastcgi_faults.py runs it.
"""

import errno
import os
import sys
import threading
import time

from fusepy import FUSE, FuseOSError, Operations

LONGEST_WAIT = 300


class SlowPassthrough(Operations):
    def __init__(self, source, control):
        self.source = source
        self.control = control
        # Not `lock`: that is an operation of the file system.
        self.waiting_lock = threading.Lock()

    def __call__(self, operation, path, *args):
        try:
            return super().__call__(operation, path, *args)
        except OSError as error:
            raise FuseOSError(error.errno or errno.EIO) from error

    def real(self, path):
        return self.source + path

    def access(self, path, mode):
        if not os.access(self.real(path), mode):
            raise FuseOSError(errno.EACCES)

    def getattr(self, path, fh=None):
        st = os.lstat(self.real(path))
        return {key: getattr(st, key) for key in (
            "st_mode", "st_nlink", "st_uid", "st_gid", "st_size",
            "st_atime", "st_mtime", "st_ctime")}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.real(path))

    def readlink(self, path):
        return os.readlink(self.real(path))

    def statfs(self, path):
        st = os.statvfs(self.real(path))
        return {key: getattr(st, key) for key in (
            "f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail",
            "f_files", "f_ffree", "f_favail", "f_flag", "f_namemax")}

    def open(self, path, flags):
        return os.open(self.real(path), flags)

    def read(self, path, size, offset, fh):
        if os.path.basename(path).startswith("SLOW"):
            self.wait(path)
        return os.pread(fh, size, offset)

    def release(self, path, fh):
        os.close(fh)

    def wait(self, path):
        with self.waiting_lock:
            with open(os.path.join(self.control, "waiting"), "a") as f:
                f.write(path + "\n")
        go = os.path.join(self.control, "go")
        deadline = time.monotonic() + LONGEST_WAIT
        while not os.path.exists(go) and time.monotonic() < deadline:
            time.sleep(0.05)


def main(source, mountpoint, control):
    # direct_io: every read reaches us, so that two processes reading the
    # same file wait each in a read of its own, not one behind the other's
    # page.
    FUSE(SlowPassthrough(os.path.realpath(source), control), mountpoint,
         foreground=True, nothreads=False, ro=True, direct_io=True)


if __name__ == "__main__":
    main(*sys.argv[1:])
