"""A folder that finds a name whatever its letter case and Unicode form, as
vfat, exFAT, CIFS and ext4 with casefold do: stat("IMG_1.JPG") finds the
entry "img_1.jpg", and "Cafe\\u0301.jpg" finds "Caf\\u00e9.jpg", while a
listing gives each name as it was made.

None of those file systems can be mounted everywhere a test runs (they need
kernel support that a small kernel leaves out), so this is a FUSE file
system of our own, spoken over /dev/fuse with the kernel's protocol
(linux/fuse.h) and no library: one flat, read-only folder whose entries are
those of a real folder beside it, each answered with that entry's own
state. A change to the real folder is seen at once (nothing is cached by
the kernel), and the mount point's state is the real folder's, so a change
of its entries changes it as on any file system. Mounting needs root.
"""

import ctypes
import errno
import os
import stat
import struct
import threading
import unicodedata

# Operations (linux/fuse.h).
LOOKUP, FORGET, GETATTR, OPEN, READ, STATFS, RELEASE = 1, 2, 3, 14, 15, 17, 18
INIT, OPENDIR, READDIR, RELEASEDIR, ACCESS = 26, 27, 28, 29, 34
INTERRUPT, DESTROY, BATCH_FORGET = 36, 38, 42
ROOT = 1

IN_HEADER = struct.Struct("<IIQQIIIHH")
OUT_HEADER = struct.Struct("<IiQ")
ATTR = struct.Struct("<QQQQQQIIIIIIIIII")
INIT_IN = struct.Struct("<IIII")
INIT_OUT = struct.Struct("<IIIIHHIIHHI7I")
READ_IN = struct.Struct("<QQI")
DIRENT = struct.Struct("<QQII")


def folded(name):
    """The key two names share when the folder finds one by the other."""
    return unicodedata.normalize("NFC", os.fsdecode(name)).casefold()


def unavailable():
    """Why no such folder can be mounted here, or None."""
    if os.geteuid() != 0:
        return "mounting a FUSE file system needs root"
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse"
    return None


class FoldingFolder:
    """The real folder `backing` mounted at `mount_point` (an existing
    folder), answering lookups by folded names, until unmount()."""

    def __init__(self, backing, mount_point):
        self.backing = os.fsencode(backing)
        self.mount_point = mount_point
        self.nodes = {}  # node id -> entry name in the real folder
        self.ids = {}
        self.fd = os.open("/dev/fuse", os.O_RDWR | os.O_CLOEXEC)
        libc = ctypes.CDLL(None, use_errno=True)
        options = f"fd={self.fd},rootmode=40000,user_id=0,group_id=0,allow_other"
        if libc.mount(b"folding", os.fsencode(mount_point), b"fuse.folding", 0,
                      options.encode()) != 0:
            code = ctypes.get_errno()
            os.close(self.fd)
            raise OSError(code, f"mount of a FUSE file system: {os.strerror(code)}")
        self.libc = libc
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def unmount(self):
        self.libc.umount2(os.fsencode(self.mount_point), 2)  # MNT_DETACH
        self.thread.join(10)
        os.close(self.fd)

    # --- the file system -----------------------------------------------------

    def _path(self, node):
        if node == ROOT:
            return self.backing
        return os.path.join(self.backing, self.nodes[node])

    def _node(self, name):
        if name not in self.ids:
            self.ids[name] = len(self.ids) + 2
            self.nodes[self.ids[name]] = name
        return self.ids[name]

    @staticmethod
    def _attr(info):
        return ATTR.pack(info.st_ino, info.st_size, info.st_blocks, int(info.st_atime),
                         int(info.st_mtime), int(info.st_ctime), info.st_atime_ns % 10**9,
                         info.st_mtime_ns % 10**9, info.st_ctime_ns % 10**9, info.st_mode,
                         info.st_nlink, info.st_uid, info.st_gid, 0, 4096, 0)

    def _lookup(self, node, body):
        name = body.split(b"\0", 1)[0]
        if node != ROOT:
            raise OSError(errno.ENOTDIR, "")
        key = folded(name)
        for entry in sorted(os.listdir(self.backing)):
            if folded(entry) == key:
                found = self._node(entry)
                info = os.stat(self._path(found))
                # No time to keep the name or the state: each lookup asks.
                return struct.pack("<QQQQII", found, 0, 0, 0, 0, 0) + self._attr(info)
        raise OSError(errno.ENOENT, "")

    def _readdir(self, node, body):
        _, offset, size = READ_IN.unpack_from(body)
        entries = [(b".", node), (b"..", node)] + [
            (entry, self._node(entry)) for entry in sorted(os.listdir(self.backing))]
        out = b""
        for index in range(offset, len(entries)):
            name, entry_node = entries[index]
            kind = stat.S_IFMT(os.stat(self._path(entry_node)).st_mode) >> 12
            record = DIRENT.pack(entry_node, index + 1, len(name), kind) + name
            record += b"\0" * (-len(record) % 8)
            if len(out) + len(record) > size:
                break
            out += record
        return out

    def _answer(self, opcode, node, body):
        """The reply's body, or None for an operation that gets no reply."""
        if opcode == INIT:
            major, minor, readahead, _ = INIT_IN.unpack_from(body)
            return INIT_OUT.pack(7, min(minor, 31), readahead, 0, 0, 0, 4096, 1, 0, 0, 0,
                                 *[0] * 7)
        if opcode in (FORGET, BATCH_FORGET, INTERRUPT):
            return None
        if opcode == LOOKUP:
            return self._lookup(node, body)
        if opcode == GETATTR:
            return struct.pack("<QII", 0, 0, 0) + self._attr(os.stat(self._path(node)))
        if opcode in (OPENDIR, OPEN):
            if opcode == OPEN:
                os.close(os.open(self._path(node), os.O_RDONLY))
            return struct.pack("<QII", 0, 0, 0)
        if opcode == READDIR:
            return self._readdir(node, body)
        if opcode == READ:
            _, offset, size = READ_IN.unpack_from(body)
            with open(self._path(node), "rb") as f:
                f.seek(offset)
                return f.read(size)
        if opcode in (RELEASE, RELEASEDIR):
            return b""
        if opcode == STATFS:
            return struct.pack("<QQQQQIIII6I", 0, 0, 0, 0, 0, 4096, 255, 4096, 0, *[0] * 6)
        # ACCESS among them: the kernel then grants what the modes grant.
        raise OSError(errno.ENOSYS, "")

    def _serve(self):
        while True:
            try:
                request = os.read(self.fd, 1 << 17)
            except OSError as error:
                if error.errno in (errno.EINTR, errno.EAGAIN, errno.ENOENT):
                    continue  # ENOENT: a request the kernel took back
                return  # ENODEV: unmounted
            _, opcode, unique, node, *_ = IN_HEADER.unpack_from(request)
            if opcode == DESTROY:
                return
            try:
                body = self._answer(opcode, node, request[IN_HEADER.size:])
                error = 0
            except OSError as failure:
                body, error = b"", -(failure.errno or errno.EIO)
            except Exception:  # a fault of ours must not leave the mount hanging
                body, error = b"", -errno.EIO
            if body is None:
                continue
            try:
                os.write(self.fd, OUT_HEADER.pack(OUT_HEADER.size + len(body), error, unique)
                         + body)
            except OSError:
                pass  # the request was interrupted, or the folder unmounted
