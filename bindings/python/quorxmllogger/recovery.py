"""Rebuilds the final file of a log whose host died before finalising, like
`quorxmllog recover`: the journal's declarations are replayed through the library in a
private temporary directory, the point files are copied in, and FinalizeLog writes the file
the host would have written when it died. The dead host's directory is never changed.

Every file is read from that directory only when it is a regular file of this user (root:
of any user), opened without following a link and without blocking, and checked on the
open descriptor; the copies are made from that descriptor. A symbolic link, a FIFO, a
device or another user's file raises RecoveryError with its name.

    from quorxmllogger import recover
    report = recover("/var/tmp/qxl/unfinished-20261223T031500Z", "run.xml")
    print(report.channels, report.points, report.torn)
"""

import errno
import os
import re
import shutil
import stat
import sys
import tempfile
from dataclasses import dataclass, field
from typing import Iterator, List, Optional, Tuple

from ._files import _printable, resolve_destination

JOURNAL = "TempXmlLogJournal.xml"  # in a kept folder, and of hosts before the user's tag
_TAG = "" if not hasattr(os, "geteuid") else f"-{os.geteuid()}"
# A host's own journal, or its spare when someone else held that name.
_OWN_JOURNAL = re.compile(r"TempXmlLogJournal" + re.escape(_TAG) + r"(-[0-9a-f]{16})?\.xml\Z",
                          re.IGNORECASE if not hasattr(os, "geteuid") else 0)
# Any user's journal (POSIX): the user's id in decimal, then a spare's 16 hex digits or none.
_NAMED_JOURNAL = re.compile(r"TempXmlLogJournal-(0|[1-9][0-9]{0,9})(-[0-9a-f]{16})?\.xml\Z")
_VERSION_LINE = b'<QuorXmlLogJournal Version="1"/>'
_KINDS = {
    "QuorXmlLogJournal": ("Version",),
    "Log": ("Name", "Type", "Duration"),
    "Host": ("Machine", "Process", "Started"),
    "Channel": ("Id", "Mnemo", "Label", "Type", "Unit"),
    "Legend": ("Channel", "Label", "Max", "Min"),
    "Zone": ("Channel", "Id", "Label", "Max", "Min"),
    "Duration": ("Value",),
    "Final": ("File",),
    "Unusable": (),
    "Unfinalisable": (),
    "Ended": (),
}
_RECORD = re.compile(r'<([A-Za-z]+)((?: [A-Za-z]+="[^"<\r\n]*")*)/>\Z')
_ATTRIBUTE = re.compile(r' ([A-Za-z]+)="([^"]*)"')
_ENTITY = re.compile(r"&([^;&]*);|&")
_NAMED = {"amp": "&", "lt": "<", "gt": ">", "quot": '"', "apos": "'"}
_INT_MAX = 2147483647


class RecoveryError(Exception):
    """The directory holds no log that can be rebuilt exactly; the message says why."""


@dataclass
class RecoveryReport:
    name: str
    channels: int
    points: int
    torn: int  # records torn by the crash, left out
    finals: List[str]  # the files the host itself finalised, in order
    channel_points: List[int] = field(default_factory=list)  # the points of each channel


def _unescape(raw: str) -> Optional[str]:
    bad = False

    def entity(match) -> str:
        nonlocal bad
        name = match.group(1)
        if name is None:
            bad = True
            return ""
        if name in _NAMED:
            return _NAMED[name]
        try:
            code = int(name[2:], 16) if name.startswith("#x") else int(name[1:]) if name.startswith("#") else -1
        except ValueError:
            code = -1
        if code <= 0 or code > 0x10FFFF or 0xD800 <= code <= 0xDFFF:
            bad = True
            return ""
        return chr(code)

    text = _ENTITY.sub(entity, raw)
    return None if bad else text


def _parse(line: bytes) -> Optional[Tuple[str, List[str]]]:
    try:
        text = line.decode("utf-8")
    except UnicodeDecodeError:
        return None
    match = _RECORD.match(text)
    if not match or match.group(1) not in _KINDS:
        return None
    attributes = _ATTRIBUTE.findall(match.group(2))
    if tuple(name for name, _ in attributes) != _KINDS[match.group(1)]:
        return None
    values = [_unescape(value) for _, value in attributes]
    return None if None in values else (match.group(1), values)


def _count(text: str) -> Optional[int]:
    return int(text) if text.isdigit() and text.isascii() and int(text) <= _INT_MAX else None


_WINDOWS = sys.platform == "win32"
_READ_FLAGS = os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_NONBLOCK", 0) | \
    getattr(os, "O_NOCTTY", 0) | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_BINARY", 0)
_NEW_FLAGS = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_CLOEXEC", 0) | \
    getattr(os, "O_BINARY", 0)


def _kind(mode: int) -> str:
    if stat.S_ISLNK(mode):
        return "a symbolic link"
    if stat.S_ISFIFO(mode):
        return "a FIFO"
    if stat.S_ISDIR(mode):
        return "a directory"
    if stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
        return "a device"
    return "not a regular file"


def _named_user(name: str) -> Optional[int]:
    """The user a journal's name says it was made for, if it says one."""
    match = _NAMED_JOURNAL.match(name)
    return int(match.group(1)) if match and int(match.group(1)) <= 0xFFFFFFFF else None


def _mine(uid: int) -> bool:
    me = os.geteuid() if hasattr(os, "geteuid") else None
    return me is None or me == 0 or uid == me


class _Folder:
    """A folder whose files are opened relative to the folder as it was opened."""

    def __init__(self, path: str):
        self.path = path
        try:
            self.fd = None if _WINDOWS else os.open(path, os.O_RDONLY | os.O_DIRECTORY | getattr(os, "O_CLOEXEC", 0))
        except FileNotFoundError:
            raise RecoveryError(f"{_printable(path)}: no such directory") from None
        except NotADirectoryError:
            raise RecoveryError(f"{_printable(path)}: not a directory") from None
        if _WINDOWS and not os.path.isdir(path):
            raise RecoveryError(f"{_printable(path)}: not a directory")

    def close(self) -> None:
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def real_path(self) -> str:
        if self.fd is not None:
            try:
                return os.readlink(f"/proc/self/fd/{self.fd}")
            except OSError:
                pass
        return os.path.realpath(self.path)

    def open(self, name: str) -> Optional[int]:
        """The descriptor of name, a regular file of ours (root: of anyone); None when
        there is no such name. Raises RecoveryError when it is refused."""
        where = os.path.join(self.path, name)
        try:
            if _WINDOWS:
                before = os.lstat(where)
                if stat.S_ISLNK(before.st_mode) or getattr(before, "st_file_attributes", 0) & 0x400:
                    raise RecoveryError(f"{_printable(where)}: a link (reparse point), not a file of this user: "
                                        "nothing was recovered")
                fd = os.open(where, _READ_FLAGS)
            else:
                fd = os.open(name, _READ_FLAGS, dir_fd=self.fd)
        except FileNotFoundError:
            return None
        except OSError as e:
            why = "a symbolic link" if e.errno == errno.ELOOP else e.strerror
            raise RecoveryError(f"{_printable(where)}: {why}, not a file of this user: nothing was recovered") from None
        st = os.fstat(fd)
        why = None
        if not stat.S_ISREG(st.st_mode):
            why = _kind(st.st_mode)
        elif not _mine(st.st_uid):
            why = "another user's file"
        elif _WINDOWS and (st.st_ino, st.st_dev) != (before.st_ino, before.st_dev):
            why = "changed while it was opened"
        elif not _WINDOWS and _named_user(name) not in (None, st.st_uid):
            # root reads anyone's, and anyone can plant a name
            why = f"a journal named for user {_named_user(name)} but owned by user {st.st_uid}"
        if why:
            os.close(fd)
            raise RecoveryError(f"{_printable(where)}: {why}, not a file of this user: nothing was recovered")
        return fd

    def journal_name(self) -> str:
        """The journal to read here: the host's own name, else a spare of it, (for root) else
        another user's own name or spare, else the plain name; the first of them that opens,
        this user's first, else the first that is there (open says why not). A name that
        carries a user's id opens only when that user owns the file."""
        try:
            entries = sorted(os.listdir(self.path if self.fd is None else self.fd))
        except OSError:
            entries = []
        own = [e for e in entries if _OWN_JOURNAL.match(e) and "-" not in e[len("TempXmlLogJournal" + _TAG):]]
        spare = [e for e in entries if _OWN_JOURNAL.match(e) and e not in own]
        plain = [e for e in entries if os.path.normcase(e) == os.path.normcase(JOURNAL)]
        theirs = [] if _WINDOWS or os.geteuid() != 0 else \
            [e for e in entries if _named_user(e) is not None and e not in own + spare]
        theirs.sort(key=lambda e: _NAMED_JOURNAL.match(e).group(2) is not None)  # their own name, then spares
        candidates = own + spare + theirs + plain

        def by_me(name: str) -> bool:  # root may read anyone's, but another user can plant one
            if not hasattr(os, "geteuid"):
                return True
            try:
                st = os.stat(name, dir_fd=self.fd, follow_symlinks=False)
            except OSError:
                return False
            return st.st_uid == os.geteuid()

        for mine_only in (True, False):
            for name in candidates:
                if mine_only and not by_me(name):
                    continue
                try:
                    fd = self.open(name)
                except RecoveryError:
                    continue
                if fd is not None:
                    os.close(fd)
                    return name
        return candidates[0] if candidates else JOURNAL

    def folders_holding(self, name: str) -> List[str]:
        """The sub-folders (of this user; any, for root) holding a readable name."""
        found = []
        try:
            entries = sorted(os.listdir(self.path if self.fd is None else self.fd))
        except OSError:
            return found
        for entry in entries:
            try:
                st = os.stat(entry, dir_fd=self.fd, follow_symlinks=False) if self.fd is not None else \
                    os.lstat(os.path.join(self.path, entry))
            except OSError:
                continue
            if not stat.S_ISDIR(st.st_mode) or not _mine(st.st_uid):
                continue
            sub = _Folder.__new__(_Folder)
            sub.path = os.path.join(self.path, entry)
            try:
                sub.fd = None if _WINDOWS else os.open(entry, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW,
                                                       dir_fd=self.fd)
                fd = sub.open(name)
            except (OSError, RecoveryError):
                continue
            finally:
                sub.close()
            if fd is not None:
                os.close(fd)
                found.append(entry)
        return found


_LETTERS = re.compile(rb"[A-Za-z]*")
_VALUE_RUN = re.compile(rb'[^"<\x00-\x1f]*')
_START, _KIND, _NAME, _EQUALS, _VALUE, _AFTER, _SLASH, _END, _CR = range(9)
_KIND_NAMES = {name.encode(): (name, [a.encode() for a in attributes]) for name, attributes in _KINDS.items()}


class _Lines:
    """The journal's bytes as they come: each line one record, <Kind Name="value" .../>,
    with exactly its kind's attributes, ended by CR LF. The first byte that cannot belong
    to such a line raises, so garbage is refused at once and memory holds one record."""

    def __init__(self, path: str):
        self.path = path
        self.state = _START
        self.token = b""
        self.attributes: List[bytes] = []
        self.attribute = 0
        self.pieces: List[bytes] = []
        self.pending = 0  # bytes of the current line in earlier chunks
        self.line = 1

    def fail(self, column: int, what: str):
        what = "not a journal of this library" if self.line == 1 else "malformed record: " + what
        raise RecoveryError(f"{_printable(self.path)}:{self.line}:{column}: {what}: the journal is unreadable, "
                            f"nothing was recovered")

    def _next(self, c: int, column: int) -> None:
        count = len(self.attributes)
        if c == 0x2F:  # '/'
            if self.attribute != count:
                self.fail(column, f"<{self.kind}> needs the attribute {self.attributes[self.attribute].decode()}")
            self.state = _SLASH
        else:
            if self.attribute >= count:
                self.fail(column, f"<{self.kind}> has no more attributes")
            self.token = b""
            self.state = _NAME

    def feed(self, data: bytes) -> Iterator[bytes]:
        pos, n, start = 0, len(data), 0
        while pos < n:
            state = self.state
            if state == _VALUE:
                pos = _VALUE_RUN.match(data, pos).end()
                if pos == n:
                    break
                c = data[pos]
                if c != 0x22:
                    self.fail(self.pending + pos - start + 1,
                              "a '<' inside an attribute value" if c == 0x3C else "a control character")
                self.attribute += 1
                self.state = _AFTER
                pos += 1
                continue
            column = self.pending + pos - start + 1
            if state in (_KIND, _NAME):
                end = _LETTERS.match(data, pos).end()
                self.token += data[pos:end]
                pos = end
                if len(self.token) > 32:
                    self.fail(column, "no record kind or attribute is this long")
                if pos == n:
                    break
                column = self.pending + pos - start + 1
                c = data[pos]
                if state == _KIND:
                    if c not in (0x20, 0x2F):
                        self.fail(column, "a malformed record kind")
                    kind = _KIND_NAMES.get(self.token)
                    if kind is None:
                        self.fail(column, f"<{_printable(self.token.decode('latin-1'))}> is no record of a journal")
                    self.kind, self.attributes = kind
                    self.attribute = 0
                    self._next(c, column)
                else:
                    if self.token != self.attributes[self.attribute]:
                        self.fail(column, f"<{self.kind}> needs the attribute "
                                          f"{self.attributes[self.attribute].decode()} here")
                    if c != 0x3D:
                        self.fail(column, f"'=' must follow the attribute {self.token.decode()}")
                    self.state = _EQUALS
                pos += 1
                continue
            c = data[pos]
            if state == _START:
                if c != 0x3C:
                    self.fail(column, "a record begins with '<'")
                self.token = b""
                self.state = _KIND
            elif state == _EQUALS:
                if c != 0x22:
                    self.fail(column, "an attribute value begins with '\"'")
                self.state = _VALUE
            elif state == _AFTER:
                if c not in (0x20, 0x2F):
                    self.fail(column, "a space or '/>' follows an attribute")
                self._next(c, column)
            elif state == _SLASH:
                if c != 0x3E:
                    self.fail(column, "'/' without its '>'")
                self.state = _END
            elif state == _END:
                if c != 0x0D:
                    self.fail(column, "a record ends with CR LF")
                self.state = _CR
            else:
                if c != 0x0A:
                    self.fail(column, "a record ends with CR LF")
                self.pieces.append(data[start:pos + 1])
                line = b"".join(self.pieces)[:-2]
                self.pieces, self.pending, start = [], 0, pos + 1
                self.state = _START
                yield line
                self.line += 1
            pos += 1
        if start < n:
            self.pieces.append(data[start:])
            self.pending += n - start

    @property
    def torn(self) -> bool:
        return self.state != _START


def _no_journal(folder: _Folder) -> RecoveryError:
    folders = folder.folders_holding(JOURNAL)
    message = f"{_printable(folder.path)} holds no journal ({JOURNAL})"
    if not folders:
        return RecoveryError(message + ": there is no log to recover here")
    listed = "".join(f"\n  {_printable(os.path.join(folder.path, f))}" for f in folders)
    return RecoveryError(f"{message}, but {len(folders)} folder{'s' if len(folders) != 1 else ''} in it "
                         f"{'do' if len(folders) != 1 else 'does'}; recover "
                         f"{'one of them' if len(folders) != 1 else 'it'}:{listed}")


def _read_journal(folder: _Folder):
    name = folder.journal_name()
    path = os.path.join(folder.path, name)
    fd = folder.open(name)
    if fd is None:
        raise _no_journal(folder)

    lines = _Lines(path)

    def fail(number: int, what: str):
        raise RecoveryError(f"{_printable(path)}:{number}: {what}: the journal is unreadable, nothing was recovered")

    log, declarations, channels, finals, ended = None, [], 0, [], False
    try:
        while True:
            try:
                chunk = os.read(fd, 1 << 16)
            except OSError as e:
                raise RecoveryError(f"{_printable(path)}: the journal cannot be read ({e.strerror})") from None
            if not chunk:
                break
            for line in lines.feed(chunk):
                number = lines.line
                if number == 1:
                    if line == _VERSION_LINE:
                        continue
                    record = _parse(line)
                    if record and record[0] == "QuorXmlLogJournal":
                        raise RecoveryError(f"{_printable(path)}: journal format version {_printable(record[1][0])} "
                                            f"is not one this binding reads (1)")
                    fail(number, "not a journal of this library")
                record = _parse(line)
                if record is None:
                    fail(number, "malformed record")
                kind, values = record
                if kind == "Unusable":
                    raise RecoveryError(f"{_printable(path)}: its host could not write every declaration into the "
                                        f"journal (a full or failing disk), so this log cannot be recovered")
                if kind == "Unfinalisable":
                    raise RecoveryError(f"{_printable(path)}: its host changed its temporary directory after declaring "
                                        f"channels, so its own FinalizeLog could not have written this log and recover "
                                        f"cannot either")
                if kind == "QuorXmlLogJournal":
                    fail(number, "a second journal begins here")
                if ended:
                    fail(number, "a record after the journal's end")
                if (kind == "Log") != (number == 2):
                    fail(number, "the log header is missing" if number == 2 else "a second log header")
                if kind == "Log":
                    if not _count(values[2]):
                        fail(number, "bad duration")
                    log = values
                elif kind == "Final":
                    finals.append(values[0])
                elif kind == "Host":  # who wrote it: nothing to replay
                    if number != 3:
                        fail(number, "the host's record stands right after the log header")
                    if not re.fullmatch(r"[0-9]{1,10}", values[1]) or int(values[1]) > 0xFFFFFFFF:
                        fail(number, "bad process id")
                elif kind == "Ended":
                    ended = True
                else:
                    if kind == "Duration" and not _count(values[0]):
                        fail(number, "bad duration")
                    if kind == "Channel":
                        if _count(values[0]) != channels:
                            fail(number, "channel id out of sequence")
                        channels += 1
                    if kind in ("Legend", "Zone"):
                        channel = _count(values[0])
                        if channel is None or channel >= channels:
                            fail(number, "no such channel")
                    declarations.append((number, kind, values))
    finally:
        os.close(fd)
    torn = int(lines.torn)  # after the last line end: a record torn by the crash
    if log is None:
        raise RecoveryError(f"{_printable(path)}: the journal holds no complete log header: its host died while "
                            f"setting the temporary directory, there is no log to recover")
    return log, declarations, channels, finals, torn


def _host(text: str) -> str:
    # U+FFFD stands in the journal for every character the document cannot carry, and the
    # document writes U+FFFD for any of them: a control character passes in every code page.
    return text.replace("\ufffd", "\x01")


def _points(folder: _Folder, name: str, copy_to: Optional[str] = None) -> Optional[Tuple[int, int]]:
    """The records of a point file as the merge takes them, and whether its last is torn,
    read from its one descriptor (and copied into the new file copy_to); None when the
    channel has no point file."""
    fd = folder.open(name)
    if fd is None:
        return None
    out = None
    try:
        out = os.open(copy_to, _NEW_FLAGS, 0o600) if copy_to else None
        stored, length, last_cr = 0, 0, False
        while True:
            chunk = os.read(fd, 1 << 16)
            if not chunk:
                break
            if out is not None:
                view = memoryview(chunk)
                while view:
                    view = view[os.write(out, view):]
            lines = chunk.split(b"\n")
            for piece in lines[:-1]:  # each ends a line: content unless it is empty or a lone CR
                whole = length + len(piece)
                if whole > (1 if (piece.endswith(b"\r") or (not piece and last_cr)) else 0):
                    stored += 1
                length, last_cr = 0, False
            length += len(lines[-1])
            if lines[-1]:
                last_cr = lines[-1].endswith(b"\r")
        return stored, int(length > 0)
    finally:
        os.close(fd)
        if out is not None:
            os.close(out)


def _destination(path: str) -> str:
    """Where out really is, by the package's one rule for destinations (links and FIFOs
    followed only as the kernel allows in a sticky directory). Raises RecoveryError otherwise."""
    try:
        return resolve_destination(path)[0]
    except OSError as e:
        raise RecoveryError(e.strerror or str(e)) from None


def unfinished_logs(directory) -> List[str]:
    """The folders in directory (a host's temporary directory, say) that hold a dead host's
    journal: each one that recover() takes."""
    folder = _Folder(os.fspath(directory))
    try:
        return [os.path.join(folder.path, name) for name in folder.folders_holding(JOURNAL)]
    finally:
        folder.close()


def recovery_report(directory) -> RecoveryReport:
    """What recover(directory, ...) would rebuild, without writing anything (like
    `quorxmllog recover --list`)."""
    folder = _Folder(os.fspath(directory))
    try:
        log, _, channels, finals, torn = _read_journal(folder)
        counts = []
        for k in range(channels):
            found = _points(folder, f"PointChannel_{k}.xml")
            stored, tail = found or (0, 0)
            counts.append(stored)
            torn += tail
        return RecoveryReport(log[0], channels, sum(counts), torn, finals, counts)
    finally:
        folder.close()


def recover(directory, out, library: Optional[str] = None) -> RecoveryReport:
    """Writes out, the final file of the log whose journal and point files are in directory
    (a dead host's temporary directory or one of its unfinished-... folders).

    Raises RecoveryError when there is no journal (naming the unfinished-... folders in
    directory that hold one), when it is unreadable or marked unusable by its host, or when
    a file in directory is refused; LoggerError when the library refuses a call or the disk
    fails."""
    from . import Logger  # the package's own host of the library

    directory, out = os.fsdecode(directory), os.fsdecode(out)
    folder = _Folder(directory)
    try:
        target = _destination(out)
        real = folder.real_path()
        if os.path.normcase(target).startswith(os.path.normcase(os.path.join(real, ""))):
            raise RecoveryError(f"out must be outside directory ({_printable(out)} is {_printable(target)}): "
                                f"recover never changes it")
        log, declarations, channels, finals, torn = _read_journal(folder)
        counts = []
        scratch = tempfile.mkdtemp(prefix="quorxmllogger-recover-")
        try:
            with Logger(_host(log[0]), _host(log[1]), int(log[2]), temp_directory=scratch, library=library) as host:
                for number, kind, v in declarations:
                    if kind == "Channel":
                        if host.add_channel(_host(v[1]), _host(v[2]), _host(v[3]), _host(v[4])) != int(v[0]):
                            raise RecoveryError(f"line {number}: the library gave channel {v[0]} another id")
                    elif kind == "Legend":
                        host.add_interval(int(v[0]), _host(v[1]), _host(v[2]), _host(v[3]))
                    elif kind == "Zone":
                        host.add_zone(int(v[0]), _host(v[1]), _host(v[2]), _host(v[3]), _host(v[4]))
                    elif kind == "Duration":
                        host.update_duration(int(v[0]))
                # Copied from the descriptor each file was checked on, never linked: the
                # copies are this user's even when the dead host was another's.
                for k in range(channels):
                    name = f"PointChannel_{k}.xml"
                    found = _points(folder, name, os.path.join(scratch, name))
                    stored, tail = found or (0, 0)
                    counts.append(stored)
                    torn += tail
                host.finalize(target)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    finally:
        folder.close()
    return RecoveryReport(log[0], channels, sum(counts), int(torn), finals, counts)
