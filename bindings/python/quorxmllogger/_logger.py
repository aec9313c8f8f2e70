"""The Logger: one log of the library, and the errors its calls raise."""

import atexit
import ctypes
import errno
import logging
import numbers
import operator
import os
import shutil
import sys
import tempfile
import weakref
from typing import Optional

from ._library import XL_ERR_CREATE_INSTANCE, XL_ERR_NO_INSTANCE, _path, _text, error_message, load_library

XL_ERR_WRITE = -21


def _write_failure_cause(path) -> str:
    """Why the system will not let path be written, when it says: the cause of a -21."""
    path = os.fsdecode(path)
    if os.path.isdir(path):
        return f"{path} is a directory"
    parent = os.path.dirname(path) or "."
    if not os.path.exists(parent):
        return f"the directory {parent} does not exist"
    if not os.path.isdir(parent):
        return f"{parent} is not a directory"
    if not os.access(parent, os.W_OK | os.X_OK):
        return f"permission denied: the directory {parent} is not writable"
    return ""


class LoggerError(Exception):
    """A failed call: code is the library's negative result code, message its text (as
    error_message(code) gives it), call the library function that returned it."""

    def __init__(self, code: int, message: str, call: Optional[str] = None):
        super().__init__(code, message, call)
        self.code, self.message, self.call = code, message, call

    def __str__(self) -> str:
        return f"{self.call}: {self.message}" if self.call else self.message


# The library holds one log per process: the open Logger that owns it, if any.
_owner: Optional["weakref.ref[Logger]"] = None
_trace = logging.getLogger("quorxmllogger")


def _integer(call: str, name: str, value) -> int:
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{call}(): {name} must be an int, not {type(value).__name__}") from None
    if not -2 ** 31 <= number < 2 ** 31:
        raise OverflowError(f"{call}(): {name} {number} does not fit the library's 32-bit int")
    return number


def _string(call: str, name: str, value) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{call}(): {name} must be a str, not {type(value).__name__}")
    return value


def _number_or_text(call: str, name: str, value):
    """A str as it is, or a real number as a float."""
    if isinstance(value, str):
        return value
    if isinstance(value, numbers.Real):
        return float(value)
    raise TypeError(f"{call}(): {name} must be a number or a str, not {type(value).__name__}")


def _path_like(call: str, name: str, value):
    if not isinstance(value, (str, bytes, os.PathLike)):
        raise TypeError(f"{call}(): {name} must be a str, bytes or os.PathLike path, not {type(value).__name__}")
    return value


@atexit.register
def _at_exit() -> None:
    """A Logger left open by a host that exits: if it holds points or declarations that no
    final file has, its files stay where they are, for recover, and stderr says where."""
    logger = _open_logger()
    if logger is None:
        return
    if not logger._unsaved:
        logger.close()
        return
    logger._open = False  # leave the library's files as a dead host leaves them
    logger._own_temp = None
    sys.stderr.write(f"quorxmllogger: the log {logger._args[0]!r} was neither finalised nor closed before the "
                     f"interpreter exited; its files stay in {os.fsdecode(logger.temp_directory_kept)}: "
                     f"rebuild it with quorxmllog recover DIR -o OUT.xml, or quorxmllogger.recover(DIR, OUT)\n")


def _open_logger() -> Optional["Logger"]:
    logger = _owner() if _owner is not None else None
    return logger if logger is not None and logger._open else None


class Logger:
    """One log of the library, from InitializeLog to ResetLog. Use it in a with block, or
    call open() and close(). The library holds one log per process, so a second Logger
    cannot open while one is open.

    Without temp_directory, a private temporary directory is made (temp_directory gives
    it while the log is open, and a "quorxmllogger" logging line names it when it is made)
    and removed at close; a given directory must exist, and is the library's own while the
    log lives (the library's own files in it are deleted). Paths may be str, bytes or
    os.PathLike. A Logger still open when the interpreter exits, holding points or
    declarations that no final file has, leaves its files for recover and says where on
    stderr. Wrong argument types raise TypeError naming the argument.
    """

    def __init__(self, name: str, log_type: str = "Measurement", duration: int = 1,
                 temp_directory=None, library=None):
        self._args = (_string("Logger", "name", name), _string("Logger", "log_type", log_type),
                      _integer("Logger", "duration", duration))
        if temp_directory is not None:
            _path_like("Logger", "temp_directory", temp_directory)
        if library is not None:
            _path_like("Logger", "library", library)
        self._lib = load_library(library)
        self._temp_directory = temp_directory
        self._own_temp = None
        self._open = False
        self._unsaved = False
        self.temp_directory_kept = None

    def _check(self, call: str, code: int) -> None:
        if code < 0:
            raise LoggerError(code, error_message(code, self._lib), call)

    def _live(self, call: str):
        if not self._open:
            raise LoggerError(XL_ERR_NO_INSTANCE, f"[{XL_ERR_NO_INSTANCE}] this Logger is not open "
                              "(use it in a with block, or call open())", call)
        return self._lib

    def open(self) -> "Logger":
        """Starts the log (InitializeLog, SetTempDirectory). Raises LoggerError, and changes
        nothing, while another Logger is open; FileNotFoundError or NotADirectoryError when
        temp_directory is not an existing directory."""
        global _owner
        other = _open_logger()
        if other is not None:
            what = "this Logger is already open" if other is self else \
                "another Logger is open in this process; the library holds one log at a time, so close that one first"
            raise LoggerError(XL_ERR_CREATE_INSTANCE, f"[{XL_ERR_CREATE_INSTANCE}] {what}", "InitializeLog")
        if self._temp_directory is not None and not os.path.isdir(self._temp_directory):
            missing = not os.path.exists(self._temp_directory)
            raise (FileNotFoundError if missing else NotADirectoryError)(
                errno.ENOENT if missing else errno.ENOTDIR,
                "the temporary directory does not exist" if missing else "the temporary directory is not a directory",
                os.fsdecode(self._temp_directory))
        name, log_type, duration = self._args
        code = self._lib.InitializeLog(_text(name), _text(log_type), duration)
        if code < 0:
            self._lib.ResetLog()
            self._check("InitializeLog", code)
        self._open = True
        self._unsaved = False
        _owner = weakref.ref(self)
        try:
            directory = self._temp_directory
            if directory is None:
                # Not TemporaryDirectory: its finaliser would delete a dead run's files at exit.
                self._own_temp = tempfile.mkdtemp(prefix="quorxmllogger-")
                directory = self._own_temp
                _trace.info("the log %r keeps its temporary files in %s", name, directory)
            self.temp_directory_kept = directory
            self._check("SetTempDirectory", self._lib.SetTempDirectory(_path(directory)))
        except BaseException:
            self.close()
            raise
        return self

    def __enter__(self) -> "Logger":
        return self.open()

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    @property
    def is_open(self) -> bool:
        return self._open

    @property
    def temp_directory(self):
        """The directory that holds the open log's files (the private one made at open, or
        the one given); None while the Logger is not open."""
        return self.temp_directory_kept if self._open else None

    def close(self) -> None:
        """Drops the log unwritten (finalize first) and purges its temporary directory."""
        global _owner
        if self._open:
            self._open = False
            if _owner is not None and _owner() is self:
                _owner = None
            self._lib.ResetLog()
        if self._own_temp is not None:
            shutil.rmtree(self._own_temp, ignore_errors=True)
            self._own_temp = None

    def _changed(self, call: str, code: int) -> None:
        self._check(call, code)
        self._unsaved = True

    def update_duration(self, duration: int) -> None:
        duration = _integer("update_duration", "duration", duration)
        self._changed("UpdateDuration", self._live("UpdateDuration").UpdateDuration(duration))

    def add_channel(self, mnemo: str, label: str = "", channel_type: str = "Float", unit: str = "") -> int:
        """Declares a channel ("Float" or "String") and returns its id."""
        texts = [_string("add_channel", n, v) for n, v in
                 (("mnemo", mnemo), ("label", label), ("channel_type", channel_type), ("unit", unit))]
        channel = ctypes.c_int(-1)
        self._changed("AddChannel", self._live("AddChannel").AddChannel(*map(_text, texts), ctypes.byref(channel)))
        return channel.value

    def add_interval(self, channel: int, label: str, upper, lower) -> None:
        """A discrete legend entry; numbers are stored as %f, texts as given."""
        channel = _integer("add_interval", "channel", channel)
        label = _string("add_interval", "label", label)
        upper, lower = (_number_or_text("add_interval", n, v) for n, v in (("upper", upper), ("lower", lower)))
        lib = self._live("AddAxisDiscreteInterval")
        if isinstance(upper, str) or isinstance(lower, str):
            code = lib.AddAxisDiscreteIntervalStr(channel, _text(label), _text(upper), _text(lower))
        else:
            code = lib.AddAxisDiscreteInterval(channel, _text(label), upper, lower)
        self._changed("AddAxisDiscreteInterval", code)

    def add_zone(self, channel: int, zone_id: str, label: str, upper, lower) -> None:
        """A special zone; numbers are stored as %f, texts as given."""
        channel = _integer("add_zone", "channel", channel)
        zone_id, label = (_string("add_zone", n, v) for n, v in (("zone_id", zone_id), ("label", label)))
        upper, lower = (_number_or_text("add_zone", n, v) for n, v in (("upper", upper), ("lower", lower)))
        lib = self._live("AddSpecialZone")
        if isinstance(upper, str) or isinstance(lower, str):
            code = lib.AddSpecialZoneStr(channel, _text(zone_id), _text(label), _text(upper), _text(lower))
        else:
            code = lib.AddSpecialZone(channel, _text(zone_id), _text(label), upper, lower)
        self._changed("AddSpecialZone", code)

    def add_float(self, channel: int, time: int, value) -> None:
        """A numeric point: a number (stored as a 32-bit float, %f) or a numeric text as given."""
        channel, time = _integer("add_float", "channel", channel), _integer("add_float", "time", time)
        value = _number_or_text("add_float", "value", value)
        if isinstance(value, str):
            self._changed("AddFloatStr", self._live("AddFloatStr").AddFloatStr(channel, time, _text(value)))
        else:
            self._changed("AddFloat", self._live("AddFloat").AddFloat(channel, time, value))

    def add_string(self, channel: int, time: int, value: str) -> None:
        """A text point."""
        channel, time = _integer("add_string", "channel", channel), _integer("add_string", "time", time)
        value = _string("add_string", "value", value)
        self._changed("AddString", self._live("AddString").AddString(channel, time, _text(value)))

    def finalize(self, path, extra_text: Optional[str] = None) -> None:
        """Writes the final file (atomically) at path (str, bytes or os.PathLike); the log
        goes on and may be finalised again. A write error says what the system gives as
        its cause (the path is a directory, its directory is missing, permission denied)."""
        _path_like("finalize", "path", path)
        if extra_text is not None:
            _string("finalize", "extra_text", extra_text)
        lib = self._live("FinalizeLog")
        call, code = ("FinalizeLog", lib.FinalizeLog(_path(path))) if extra_text is None else \
            ("FinalizeLogEx", lib.FinalizeLogEx(_path(path), _text(extra_text)))
        if code == XL_ERR_WRITE:
            cause = _write_failure_cause(path)
            if cause:
                raise LoggerError(code, f"{error_message(code, self._lib)} ({cause})", call)
        self._check(call, code)
        self._unsaved = False
