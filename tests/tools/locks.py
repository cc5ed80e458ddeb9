"""What end-to-end cases need to see and take the locks the program uses.

An adding run takes its turn by an exclusive lock of its open file on the one
byte at TURN_BYTE of the target (flock where the target cannot be opened for
writing, and on the folder of a target that does not exist yet); readers hold
a shared and a writer in place an exclusive lock on the content, every byte
before TURN_BYTE. Locks of an open file show in /proc/locks with the pid -1,
so a case tells whose they are from /proc/PID/fdinfo.
"""
import fcntl
import os
import struct

TURN_BYTE = 1 << 62


def lock_range(fd, kind, start, length, wait=True):
    """A lock of the open file fd (struct flock: type, whence, start, length,
    pid)."""
    how = fcntl.F_OFD_SETLKW if wait else fcntl.F_OFD_SETLK
    fcntl.fcntl(fd, how, struct.pack("@hhqqi", kind, os.SEEK_SET, start, length, 0) + bytes(8))


def hold_turn(path):
    """Holds the turn of adding runs into the file at path, as such a run
    does; the descriptor, to be closed to let go."""
    fd = os.open(path, os.O_RDWR)
    lock_range(fd, fcntl.F_WRLCK, TURN_BYTE, 1)
    return fd


def hold_folder(path):
    """Holds the turn of adding runs into a new target in the folder path."""
    fd = os.open(path, os.O_RDONLY)
    fcntl.flock(fd, fcntl.LOCK_EX)
    return fd


def hold_content(fd, kind):
    """Holds the content of the file open as fd as a reader (F_RDLCK) or a
    writer in place (F_WRLCK) does."""
    lock_range(fd, kind, 0, TURN_BYTE)


def place(path):
    info = os.stat(path)
    return "%02x:%02x:%d" % (os.major(info.st_dev), os.minor(info.st_dev), info.st_ino)


def lines(path):
    """The lines of /proc/locks on the file at path, split: "N: [->] KIND
    ADVISORY MODE PID DEV:INODE START END", "->" for a request that waits."""
    where = place(path)
    with open("/proc/locks") as f:
        return [l.split() for l in f if where in l.split()]


def waits(path, mode=None):
    """True while a request for a lock on the file at path waits (of mode,
    READ or WRITE, where given)."""
    return any(w[1] == "->" and (mode is None or w[4] == mode) for w in lines(path))


def holds_turn(pid, path):
    """True while process pid holds the turn on the file (or folder) at path."""
    where = place(path)
    folder = "/proc/%d/fdinfo" % pid
    for fd in os.listdir(folder):
        try:
            with open(os.path.join(folder, fd)) as f:
                info = f.read()
        except OSError:
            continue
        for line in info.splitlines():
            w = line.split()
            if w[:1] != ["lock:"] or where not in w:
                continue
            if w[2] == "FLOCK" and w[4] == "WRITE":
                return True
            if w[2] == "OFDLCK" and w[4] == "WRITE" and w[-2] == str(TURN_BYTE):
                return True
    return False
