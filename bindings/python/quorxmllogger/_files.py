"""Files the package writes for its caller: a destination is replaced whole, never written
through what another user planted in a directory that others can write to."""

import errno
import os
import re
import secrets
import stat
import sys

_WINDOWS = sys.platform == "win32"
_MAX_LINKS = 40


def _printable(text: str) -> str:
    """A text as a terminal may show it: control characters (C0, DEL, C1) as \\xHH."""
    return re.sub("[\x00-\x1f\x7f-\x9f]", lambda m: "\\x%02x" % ord(m.group()), text)


def _kind(mode: int) -> str:
    if stat.S_ISLNK(mode):
        return "a symbolic link"
    if stat.S_ISFIFO(mode):
        return "a FIFO"
    if stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
        return "a device"
    if stat.S_ISSOCK(mode):
        return "a socket"
    return "not a regular file"


def _refused(path: str, why: str) -> PermissionError:
    error = PermissionError(errno.EACCES, f"{_printable(path)}: {why}, nothing was written")
    error.filename = path
    return error


def _may_follow(entry: os.stat_result, directory: os.stat_result) -> bool:
    """The kernel's rule for links and FIFOs in sticky directories, whether or not the
    directory is sticky."""
    return entry.st_uid == os.geteuid() or entry.st_uid == directory.st_uid or \
        not directory.st_mode & (stat.S_IWGRP | stat.S_IWOTH)


def resolve_destination(path):
    """(where, in_place): the file a write to path reaches, each symbolic link of the chain
    followed only as _may_follow allows, and whether it is written where it stands (a FIFO
    or a device) rather than replaced. Raises OSError (PermissionError for a refusal)."""
    path = os.fsdecode(path)
    if _WINDOWS:
        if os.path.isdir(path):
            raise IsADirectoryError(errno.EISDIR, f"{_printable(path)} is a directory", path)
        return os.path.abspath(path), False
    current = path
    for _ in range(_MAX_LINKS):
        parent, name = os.path.split(current)
        parent = parent or "."
        if name in ("", ".", ".."):
            raise IsADirectoryError(errno.EISDIR, f"{_printable(current)} is a directory", current)
        try:
            dir_fd = os.open(parent, os.O_RDONLY | os.O_DIRECTORY | getattr(os, "O_CLOEXEC", 0))
        except FileNotFoundError:
            raise FileNotFoundError(errno.ENOENT, f"the directory {_printable(parent)} does not exist", parent) \
                from None
        except OSError as e:
            raise type(e)(e.errno, f"{_printable(parent)}: {e.strerror}", parent) from None
        try:
            try:
                real_parent = os.readlink(f"/proc/self/fd/{dir_fd}")
            except OSError:
                real_parent = os.path.realpath(parent)
            directory = os.fstat(dir_fd)
            try:
                entry = os.stat(name, dir_fd=dir_fd, follow_symlinks=False)
            except FileNotFoundError:
                return os.path.join(real_parent, name), False
            if stat.S_ISREG(entry.st_mode):
                return os.path.join(real_parent, name), False
            if stat.S_ISDIR(entry.st_mode):
                raise IsADirectoryError(errno.EISDIR, f"{_printable(current)} is a directory", current)
            if not _may_follow(entry, directory):
                raise _refused(current, f"{_kind(entry.st_mode)} of another user in a directory that others "
                                        f"can write to")
            if not stat.S_ISLNK(entry.st_mode):
                return os.path.join(real_parent, name), True
            current = os.path.join(real_parent, os.readlink(name, dir_fd=dir_fd))
        finally:
            os.close(dir_fd)
    raise _refused(path, "too many levels of symbolic links")


class AtomicOutput:
    """A text file that replaces its destination whole on commit(): written under a fresh
    name of its own beside it (created exclusively, never through a link), flushed, then
    renamed over it. A FIFO or device that resolve_destination allows is written in place.
    Without commit() (close() or an exception) the destination is left as it was."""

    def __init__(self, destination, newline: str):
        self.path, self.in_place = resolve_destination(destination)
        self.partial = None
        if self.in_place:
            fd = os.open(self.path, os.O_WRONLY | os.O_NOFOLLOW | os.O_NOCTTY | os.O_CLOEXEC)
            st = os.fstat(fd)
            if stat.S_ISREG(st.st_mode) or stat.S_ISDIR(st.st_mode):  # swapped since it was checked
                os.close(fd)
                raise _refused(self.path, "changed while it was opened")
        else:
            flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0) | \
                getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_BINARY", 0)
            directory = os.path.dirname(self.path)
            for _ in range(100):
                partial = os.path.join(directory, ".qxl-" + secrets.token_hex(8) + ".tmp")
                try:
                    fd = os.open(partial, flags, 0o666)
                    break
                except FileExistsError:
                    continue
            else:
                raise FileExistsError(errno.EEXIST, f"no fresh name beside {_printable(self.path)}", self.path)
            self.partial = partial
        try:
            self.file = os.fdopen(fd, "w", newline=newline, encoding="utf-8")
        except BaseException:
            os.close(fd)
            self.close()
            raise

    def commit(self) -> None:
        self.file.flush()
        if self.partial is not None:
            os.fsync(self.file.fileno())
        self.file.close()
        if self.partial is None:
            return
        os.replace(self.partial, self.path)
        self.partial = None
        if not _WINDOWS:
            try:
                fd = os.open(os.path.dirname(self.path), os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
            except OSError:
                return
            try:
                os.fsync(fd)  # the rename on stable storage; what was written is whole either way
            except OSError:
                pass
            finally:
                os.close(fd)

    def close(self) -> None:
        """Drops what was written unless it was committed."""
        file = getattr(self, "file", None)
        if file is not None and not file.closed:
            try:
                file.close()
            except OSError:
                pass
        if self.partial is not None:
            try:
                os.unlink(self.partial)
            except OSError:
                pass
            self.partial = None
