"""Rebuilds the final file of a log whose host died before finalising, like
`quorxmllog recover`: the journal's declarations are replayed through the library in a
private temporary directory, the point files are linked (or copied) in, and FinalizeLog
writes the file the host would have written when it died. The dead host's directory is
never changed.

    from quorxmllogger import recover
    report = recover("/var/tmp/qxl/unfinished-20261223T031500Z", "run.xml")
    print(report.channels, report.points, report.torn)
"""

import os
import re
import shutil
import tempfile
from dataclasses import dataclass
from typing import List, Optional, Tuple

JOURNAL = "TempXmlLogJournal.xml"
_VERSION_LINE = b'<QuorXmlLogJournal Version="1"/>'
_KINDS = {
    "QuorXmlLogJournal": ("Version",),
    "Log": ("Name", "Type", "Duration"),
    "Channel": ("Id", "Mnemo", "Label", "Type", "Unit"),
    "Legend": ("Channel", "Label", "Max", "Min"),
    "Zone": ("Channel", "Id", "Label", "Max", "Min"),
    "Duration": ("Value",),
    "Final": ("File",),
    "Unusable": (),
    "Unfinalisable": (),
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


def _read_journal(directory: str):
    path = os.path.join(directory, JOURNAL)
    if not os.path.isfile(path):
        raise RecoveryError(f"{directory} holds no journal ({JOURNAL}): there is no log to recover here")
    try:
        with open(path, "rb") as f:
            content = f.read()
    except OSError as e:
        raise RecoveryError(f"{path}: the journal cannot be read ({e.strerror})") from None
    lines = content.split(b"\r\n")
    torn = int(lines.pop() != b"")  # after the last line end: a record torn by the crash

    def fail(number: int, what: str):
        raise RecoveryError(f"{path}:{number}: {what}: the journal is unreadable, nothing was recovered")

    log, declarations, channels, finals = None, [], 0, []
    for number, line in enumerate(lines, 1):
        if number == 1:
            if line == _VERSION_LINE:
                continue
            record = _parse(line)
            if record and record[0] == "QuorXmlLogJournal":
                raise RecoveryError(f"{path}: journal format version {record[1][0]} is not one this "
                                    f"binding reads (1)")
            fail(number, "not a journal of this library")
        record = _parse(line)
        if record is None:
            fail(number, "malformed record")
        kind, values = record
        if kind == "Unusable":
            raise RecoveryError(f"{path}: its host could not write every declaration into the journal "
                                f"(a full or failing disk), so this log cannot be recovered")
        if kind == "Unfinalisable":
            raise RecoveryError(f"{path}: its host changed its temporary directory after declaring channels, "
                                f"so its own FinalizeLog could not have written this log and recover cannot either")
        if kind == "QuorXmlLogJournal":
            fail(number, "a second journal begins here")
        if (kind == "Log") != (number == 2):
            fail(number, "the log header is missing" if number == 2 else "a second log header")
        if kind == "Log":
            if not _count(values[2]):
                fail(number, "bad duration")
            log = values
        elif kind == "Final":
            finals.append(values[0])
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
    if log is None:
        raise RecoveryError(f"{path}: the journal holds no complete log header: its host died while "
                            f"setting the temporary directory, there is no log to recover")
    return log, declarations, channels, finals, torn


def _host(text: str) -> str:
    # U+FFFD stands in the journal for every character the document cannot carry, and the
    # document writes U+FFFD for any of them: a control character passes in every code page.
    return text.replace("\ufffd", "\x01")


def _points(path: str) -> Tuple[int, int]:
    """The records of a point file as the merge takes them, and whether its last is torn."""
    stored, torn = 0, 0
    with open(path, "rb") as f:
        for line in f:  # lines of any length, each with its line feed but the last
            if not line.endswith(b"\n"):
                torn = 1
            elif line not in (b"\n", b"\r\n"):
                stored += 1
    return stored, torn


def recover(directory, out, library: Optional[str] = None) -> RecoveryReport:
    """Writes out, the final file of the log whose journal and point files are in directory
    (a dead host's temporary directory or one of its unfinished-... folders).

    Raises RecoveryError when there is no journal, or it is unreadable or marked unusable
    by its host; LoggerError when the library refuses a call or the disk fails."""
    from . import Logger  # the package's own host of the library

    directory, out = os.fspath(directory), os.fspath(out)
    if os.path.isdir(os.path.dirname(os.path.abspath(out))) and \
            os.path.samefile(os.path.dirname(os.path.abspath(out)), directory):
        raise RecoveryError("out must be outside directory: recover never changes it")
    log, declarations, channels, finals, torn = _read_journal(directory)
    points = 0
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
            for k in range(channels):
                name = f"PointChannel_{k}.xml"
                source = os.path.join(directory, name)
                if not os.path.isfile(source):
                    continue  # a channel without points
                stored, tail = _points(source)
                points, torn = points + stored, torn + tail
                try:
                    os.link(source, os.path.join(scratch, name))
                except OSError:
                    shutil.copyfile(source, os.path.join(scratch, name))  # no links here
            host.finalize(out)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return RecoveryReport(log[0], channels, points, int(torn), finals)
