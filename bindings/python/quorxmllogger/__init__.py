"""Record XML data-log files through the QuorXmlLogger shared library, and read them back.

Standard library only: the library is loaded with ctypes, final files are read with
xml.etree.ElementTree.iterparse.

    from quorxmllogger import Logger, read_log, to_csv

    with Logger("Bench run", "Measurement", duration=60) as log:
        speed = log.add_channel("N", "Engine speed", "Float", "rpm")
        gear = log.add_channel("Gear", "Selected gear", "String")
        log.add_zone(speed, "Z1", "Red zone", 8000.0, 6500.0)
        log.add_float(speed, 0, 850.0)
        log.add_string(gear, 0, "N")
        log.finalize("run.xml")
    run = read_log("run.xml")
    to_csv(run, "run.csv")
"""

import csv
import ctypes
import heapq
import os
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass, field
from typing import List, Optional, Tuple

__all__ = ["Logger", "LoggerError", "Log", "Channel", "read_log", "to_csv", "load_library", "error_message"]

_NARROW = "mbcs" if sys.platform == "win32" else "utf-8"
_ERRORS = "strict" if sys.platform == "win32" else "surrogateescape"


def _text(value) -> Optional[bytes]:
    return None if value is None else str(value).encode(_NARROW, _ERRORS)


def _library_path(path: Optional[str]) -> str:
    if path:
        return path
    if os.environ.get("QUORXMLLOGGER_LIBRARY"):
        return os.environ["QUORXMLLOGGER_LIBRARY"]
    name = "QuorXmlLogger.dll" if sys.platform == "win32" else "libQuorXmlLogger.so"
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), name)


_PROTOTYPES = {
    "InitializeLog": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]),
    "UpdateDuration": (ctypes.c_int, [ctypes.c_int]),
    "SetTempDirectory": (ctypes.c_int, [ctypes.c_char_p]),
    "AddChannel": (ctypes.c_int, [ctypes.c_char_p] * 4 + [ctypes.POINTER(ctypes.c_int)]),
    "AddAxisDiscreteInterval": (ctypes.c_int, [ctypes.c_int, ctypes.c_char_p, ctypes.c_float, ctypes.c_float]),
    "AddAxisDiscreteIntervalStr": (ctypes.c_int, [ctypes.c_int] + [ctypes.c_char_p] * 3),
    "AddSpecialZone": (ctypes.c_int, [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_float, ctypes.c_float]),
    "AddSpecialZoneStr": (ctypes.c_int, [ctypes.c_int] + [ctypes.c_char_p] * 4),
    "AddFloatStr": (ctypes.c_int, [ctypes.c_int, ctypes.c_int, ctypes.c_char_p]),
    "AddFloat": (ctypes.c_int, [ctypes.c_int, ctypes.c_int, ctypes.c_float]),
    "AddString": (ctypes.c_int, [ctypes.c_int, ctypes.c_int, ctypes.c_char_p]),
    "FinalizeLog": (ctypes.c_int, [ctypes.c_char_p]),
    "FinalizeLogEx": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_char_p]),
    "StartLog": (ctypes.c_int, []),
    "StopLog": (ctypes.c_int, []),
    "ResetLog": (None, []),
    "GetErrorMessage": (None, [ctypes.c_int, ctypes.c_char_p, ctypes.c_uint]),
}

_loaded = {}


def load_library(path: Optional[str] = None) -> ctypes.CDLL:
    """The shared library (cdecl exports), from path, $QUORXMLLOGGER_LIBRARY or beside this package."""
    path = _library_path(path)
    if path not in _loaded:
        library = ctypes.CDLL(path)
        for name, (restype, argtypes) in _PROTOTYPES.items():
            function = getattr(library, name)
            function.restype = restype
            function.argtypes = argtypes
        _loaded[path] = library
    return _loaded[path]


def error_message(code: int, library: Optional[ctypes.CDLL] = None) -> str:
    """The library's own message for a result code."""
    library = library or load_library()
    buffer = ctypes.create_string_buffer(256)
    library.GetErrorMessage(code, buffer, 255)
    return buffer.value.decode("ascii")


class LoggerError(Exception):
    """A call returned a negative result code; code and message are the library's."""

    def __init__(self, call: str, code: int, message: str):
        super().__init__(f"{call}: {message}")
        self.call, self.code, self.message = call, code, message


class Logger:
    """One log of the library, from InitializeLog to ResetLog (the library holds one at a time).

    Without temp_directory, a private temporary directory is made and removed afterwards;
    a given directory is the library's own while the log lives (its .xml files are deleted).
    """

    def __init__(self, name: str, log_type: str = "Measurement", duration: int = 1,
                 temp_directory: Optional[str] = None, library: Optional[str] = None):
        self._lib = load_library(library)
        self._args = (name, log_type, duration)
        self._temp_directory = temp_directory
        self._own_temp = None

    def _check(self, call: str, code: int) -> None:
        if code < 0:
            raise LoggerError(call, code, error_message(code, self._lib))

    def __enter__(self) -> "Logger":
        name, log_type, duration = self._args
        self._check("InitializeLog", self._lib.InitializeLog(_text(name), _text(log_type), duration))
        try:
            if self._temp_directory is None:
                self._own_temp = tempfile.TemporaryDirectory(prefix="quorxmllogger-")
                self._temp_directory = self._own_temp.name
            self._check("SetTempDirectory", self._lib.SetTempDirectory(_text(self._temp_directory)))
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def close(self) -> None:
        """Drops the log unwritten (finalize first) and purges its temporary directory."""
        self._lib.ResetLog()
        if self._own_temp is not None:
            self._own_temp.cleanup()
            self._own_temp = None

    def update_duration(self, duration: int) -> None:
        self._check("UpdateDuration", self._lib.UpdateDuration(duration))

    def add_channel(self, mnemo: str, label: str = "", channel_type: str = "Float", unit: str = "") -> int:
        """Declares a channel ("Float" or "String") and returns its id."""
        channel = ctypes.c_int(-1)
        self._check("AddChannel", self._lib.AddChannel(_text(mnemo), _text(label), _text(channel_type),
                                                        _text(unit), ctypes.byref(channel)))
        return channel.value

    def add_interval(self, channel: int, label: str, upper, lower) -> None:
        """A discrete legend entry; numbers are stored as %f, texts as given."""
        if isinstance(upper, str) or isinstance(lower, str):
            code = self._lib.AddAxisDiscreteIntervalStr(channel, _text(label), _text(upper), _text(lower))
        else:
            code = self._lib.AddAxisDiscreteInterval(channel, _text(label), upper, lower)
        self._check("AddAxisDiscreteInterval", code)

    def add_zone(self, channel: int, zone_id: str, label: str, upper, lower) -> None:
        """A special zone; numbers are stored as %f, texts as given."""
        if isinstance(upper, str) or isinstance(lower, str):
            code = self._lib.AddSpecialZoneStr(channel, _text(zone_id), _text(label), _text(upper), _text(lower))
        else:
            code = self._lib.AddSpecialZone(channel, _text(zone_id), _text(label), upper, lower)
        self._check("AddSpecialZone", code)

    def add_float(self, channel: int, time: int, value) -> None:
        """A numeric point: a number (stored as a 32-bit float, %f) or a numeric text as given."""
        if isinstance(value, str):
            self._check("AddFloatStr", self._lib.AddFloatStr(channel, time, _text(value)))
        else:
            self._check("AddFloat", self._lib.AddFloat(channel, time, value))

    def add_string(self, channel: int, time: int, value: str) -> None:
        self._check("AddString", self._lib.AddString(channel, time, _text(value)))

    def finalize(self, path: str, extra_text: Optional[str] = None) -> None:
        """Writes the final file (atomically); the log goes on and may be finalised again."""
        if extra_text is None:
            self._check("FinalizeLog", self._lib.FinalizeLog(_text(os.fspath(path))))
        else:
            self._check("FinalizeLogEx", self._lib.FinalizeLogEx(_text(os.fspath(path)), _text(extra_text)))


@dataclass
class Channel:
    id: int
    mnemo: str = ""
    label: str = ""
    type: str = "Float"
    unit: str = ""
    legend: List[Tuple[str, str, str]] = field(default_factory=list)  # (label, min, max)
    zones: List[Tuple[str, str, str, str]] = field(default_factory=list)  # (id, label, min, max)
    points: List[Tuple[int, str]] = field(default_factory=list)  # (time, value)


@dataclass
class Log:
    name: str = ""
    type: str = ""
    duration: int = 0
    channels: List[Channel] = field(default_factory=list)


def read_log(path) -> Log:
    """Reads a final file back, streaming: header, channels with legend and zones, points."""
    log = Log()
    stack: List[str] = []
    channel: Optional[Channel] = None
    entry: dict = {}
    for event, element in ElementTree.iterparse(os.fspath(path), events=("start", "end")):
        tag = element.tag
        if event == "start":
            stack.append(tag)
            if tag == "Channel":
                channel = Channel(id=len(log.channels))
            elif tag in ("DiscreteValue", "SpecialZone"):
                entry = {}
            continue
        stack.pop()
        parent = stack[-1] if stack else ""
        text = element.text or ""
        if parent == "Header":
            if tag == "LogName":
                log.name = text
            elif tag == "Type":
                log.type = text
            elif tag == "Duration":
                log.duration = int(text)
        elif parent == "ChannelHeader" and channel is not None and tag in ("Id", "Mnemo", "Label", "Type", "Unit"):
            setattr(channel, tag.lower(), int(text) if tag == "Id" else text)
        elif parent in ("DiscreteValue", "SpecialZone"):
            entry[tag] = text
        elif tag == "DiscreteValue" and channel is not None:
            channel.legend.append((entry.get("Label", ""), entry.get("MinVal", ""), entry.get("MaxVal", "")))
        elif tag == "SpecialZone" and channel is not None:
            channel.zones.append((entry.get("Id", ""), entry.get("Label", ""), entry.get("MinVal", ""),
                                  entry.get("MaxVal", "")))
        elif tag == "Point" and channel is not None:
            channel.points.append((int(element.get("Timestamp")), element.get("Value", "")))
            element.clear()
        elif tag == "Channel" and channel is not None:
            log.channels.append(channel)
            channel = None
            element.clear()
    return log


def to_csv(log: Log, destination) -> None:
    """Writes the points as the CSV that `quorxmllog record` reads: a time column, then one
    column per channel (MNEMO[unit]); one row per time, an empty cell where a channel has
    no point at that time."""
    def header(c: Channel) -> str:
        return f"{c.mnemo}[{c.unit}]" if c.unit else c.mnemo

    def write(out) -> None:
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(["time"] + [header(c) for c in log.channels])
        def tagged(k: int, points):
            return ((t, k, v) for t, v in points)

        merged = heapq.merge(*[tagged(k, c.points) for k, c in enumerate(log.channels)], key=lambda p: p[0])
        row, time = None, None
        for t, k, v in merged:
            if row is not None and (t != time or row[k + 1] != ""):
                writer.writerow(row)
                row = None
            if row is None:
                row, time = [str(t)] + [""] * len(log.channels), t
            row[k + 1] = v
        if row is not None:
            writer.writerow(row)

    if hasattr(destination, "write"):
        write(destination)
    else:
        with open(destination, "w", newline="", encoding="utf-8") as out:
            write(out)
from .recovery import RecoveryError, RecoveryReport, recover  # noqa: E402,F401
