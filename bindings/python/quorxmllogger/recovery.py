"""Rebuilds the final file of a log whose host died before finalising, like
`quorxmllog recover`: the native reader library reads the dead host's folder (its journal,
chosen as the tool chooses it, and every line of every point file), and the plan is replayed
through the library in a private temporary directory: the declarations, each point file's
good points copied in, and FinalizeLog writes the file the host would have written when it
died. The dead host's directory is never changed.

Every file is read from that directory only when it is a regular file of this user (root:
of any user), opened without following a link and without blocking, and checked on the
open descriptor; the copies are made from that descriptor. A symbolic link, a FIFO, a
device or another user's file raises RecoveryError with its name. A point file's line that
the library cannot have written ends that channel's points: those before it are recovered,
and recover() raises RecoveryError naming the line once out is written.

    from quorxmllogger import recover
    report = recover("/var/tmp/qxl/unfinished-20261223T031500Z", "run.xml")
    print(report.channels, report.points, report.torn)
"""

import os
import shutil
import tempfile
from dataclasses import dataclass, field
from typing import List, Optional

from ._files import _printable, resolve_destination
from ._native import NativeRecovery

JOURNAL = "TempXmlLogJournal.xml"  # in a kept folder, and of hosts before the user's tag
_LINE_CHANNEL = 1
_NEW_FLAGS = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_CLOEXEC", 0) | \
    getattr(os, "O_BINARY", 0)


class RecoveryError(Exception):
    """The directory holds no log that can be rebuilt exactly; the message says why. When
    recover() wrote out all the same (a point line the library cannot have written ended a
    channel's points), report holds what it recovered."""

    report: Optional["RecoveryReport"] = None


@dataclass
class RecoveryReport:
    name: str
    channels: int
    points: int
    torn: int  # records torn by the crash, left out
    finals: List[str]  # the files the host itself finalised, in order
    channel_points: List[int] = field(default_factory=list)  # the points of each channel
    faults: List[str] = field(default_factory=list)  # "FILE:LINE:COLUMN: why" of each line where points stop


def _plan(directory) -> NativeRecovery:
    return NativeRecovery(directory, RecoveryError)


def _report(plan: NativeRecovery, channels: list) -> RecoveryReport:
    counts = [c["file"].points for c in channels]
    faults = [f"{c['fault']}: {c['why']}" for c in channels if c["fault"]]
    return RecoveryReport(plan.header()[0], len(channels), sum(counts), plan.torn(), plan.finals(), counts, faults)


def _host(text: str) -> str:
    # U+FFFD stands in the journal for every character the document cannot carry, and the
    # document writes U+FFFD for any of them: a control character passes in every code page.
    return text.replace("\ufffd", "\x01")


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
    directory = os.fsdecode(directory)
    plan = NativeRecovery(directory, RecoveryError, folders_only=True)
    plan.close()
    return [os.path.join(directory, name) for name in plan.folders]


def recovery_report(directory) -> RecoveryReport:
    """What recover(directory, ...) would rebuild, without writing anything (like
    `quorxmllog recover --list`); faults names the lines where a channel's points stop."""
    plan = _plan(os.fsdecode(directory))
    try:
        return _report(plan, plan.channels())
    finally:
        plan.close()


def recover(directory, out, library: Optional[str] = None) -> RecoveryReport:
    """Writes out, the final file of the log whose journal and point files are in directory
    (a dead host's temporary directory or one of its unfinished-... folders).

    Raises RecoveryError when there is no journal (naming the unfinished-... folders in
    directory that hold one), when it is unreadable or marked unusable by its host, when a
    file in directory is refused, or, once out is written with the points before it, when a
    point file holds a line that the library cannot have written; LoggerError when the
    library refuses a call or the disk fails."""
    from . import Logger  # the package's own host of the library

    directory, out = os.fsdecode(directory), os.fsdecode(out)
    if not os.path.isdir(directory):
        _plan(directory).close()  # raises with the reader's word for it
    target = _destination(out)
    real = os.path.realpath(directory)
    if os.path.normcase(target).startswith(os.path.normcase(os.path.join(real, ""))):
        raise RecoveryError(f"out must be outside directory ({_printable(out)} is {_printable(target)}): "
                            f"recover never changes it")
    plan = _plan(directory)
    try:
        name, kind, duration = plan.header()
        channels = plan.channels()
        scratch = tempfile.mkdtemp(prefix="quorxmllogger-recover-")
        try:
            with Logger(_host(name), _host(kind), int(duration), temp_directory=scratch, library=library) as host:
                for k, channel in enumerate(channels):
                    _, mnemo, label, type_, unit = (_host(t) for t in channel["texts"])
                    if host.add_channel(mnemo, label, type_, unit) != k:
                        raise RecoveryError(f"line {plan.line(_LINE_CHANNEL, k)}: the library gave channel {k} "
                                            f"another id")
                    for label, lowest, highest in channel["legend"]:
                        host.add_interval(k, _host(label), _host(highest), _host(lowest))
                    for zone, label, lowest, highest in channel["zones"]:
                        host.add_zone(k, _host(zone), _host(label), _host(highest), _host(lowest))
                for value in plan.durations():
                    host.update_duration(int(value))
                # Copied from the file each was checked on, into files of our own, never
                # linked: the copies are this user's even when the dead host was another's.
                for k, channel in enumerate(channels):
                    if not channel["file"].present:
                        continue
                    fd = os.open(os.path.join(scratch, channel["name"]), _NEW_FLAGS, 0o600)
                    try:
                        plan.copy_points(k, fd, RecoveryError)
                    finally:
                        os.close(fd)
                host.finalize(target)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        report = _report(plan, channels)
    finally:
        plan.close()
    if report.faults:
        error = RecoveryError("\n".join(f"{fault}: not a point line as the library writes it; this channel's points "
                                        f"from there on are left out of {_printable(out)}" for fault in report.faults))
        error.report = report
        raise error
    return report
