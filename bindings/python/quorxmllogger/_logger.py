"""The Logger: one log of the library, and the errors its calls raise."""

import ctypes
import errno
import os
import tempfile
import weakref
from typing import Optional

from ._library import XL_ERR_CREATE_INSTANCE, XL_ERR_NO_INSTANCE, _path, _text, error_message, load_library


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


def _open_logger() -> Optional["Logger"]:
    logger = _owner() if _owner is not None else None
    return logger if logger is not None and logger._open else None


class Logger:
    """One log of the library, from InitializeLog to ResetLog. Use it in a with block, or
    call open() and close(). The library holds one log per process, so a second Logger
    cannot open while one is open.

    Without temp_directory, a private temporary directory is made and removed afterwards;
    a given directory must exist, and is the library's own while the log lives (its .xml
    files are deleted). Paths may be str, bytes or os.PathLike.
    """

    def __init__(self, name: str, log_type: str = "Measurement", duration: int = 1,
                 temp_directory=None, library=None):
        self._lib = load_library(library)
        self._args = (name, log_type, duration)
        self._temp_directory = temp_directory
        self._own_temp = None
        self._open = False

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
        _owner = weakref.ref(self)
        try:
            directory = self._temp_directory
            if directory is None:
                self._own_temp = tempfile.TemporaryDirectory(prefix="quorxmllogger-")
                directory = self._own_temp.name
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

    def close(self) -> None:
        """Drops the log unwritten (finalize first) and purges its temporary directory."""
        global _owner
        if self._open:
            self._open = False
            if _owner is not None and _owner() is self:
                _owner = None
            self._lib.ResetLog()
        if self._own_temp is not None:
            self._own_temp.cleanup()
            self._own_temp = None

    def update_duration(self, duration: int) -> None:
        self._check("UpdateDuration", self._live("UpdateDuration").UpdateDuration(duration))

    def add_channel(self, mnemo: str, label: str = "", channel_type: str = "Float", unit: str = "") -> int:
        """Declares a channel ("Float" or "String") and returns its id."""
        channel = ctypes.c_int(-1)
        self._check("AddChannel", self._live("AddChannel").AddChannel(
            _text(mnemo), _text(label), _text(channel_type), _text(unit), ctypes.byref(channel)))
        return channel.value

    def add_interval(self, channel: int, label: str, upper, lower) -> None:
        """A discrete legend entry; numbers are stored as %f, texts as given."""
        lib = self._live("AddAxisDiscreteInterval")
        if isinstance(upper, str) or isinstance(lower, str):
            code = lib.AddAxisDiscreteIntervalStr(channel, _text(label), _text(upper), _text(lower))
        else:
            code = lib.AddAxisDiscreteInterval(channel, _text(label), upper, lower)
        self._check("AddAxisDiscreteInterval", code)

    def add_zone(self, channel: int, zone_id: str, label: str, upper, lower) -> None:
        """A special zone; numbers are stored as %f, texts as given."""
        lib = self._live("AddSpecialZone")
        if isinstance(upper, str) or isinstance(lower, str):
            code = lib.AddSpecialZoneStr(channel, _text(zone_id), _text(label), _text(upper), _text(lower))
        else:
            code = lib.AddSpecialZone(channel, _text(zone_id), _text(label), upper, lower)
        self._check("AddSpecialZone", code)

    def add_float(self, channel: int, time: int, value) -> None:
        """A numeric point: a number (stored as a 32-bit float, %f) or a numeric text as given."""
        if isinstance(value, str):
            self._check("AddFloatStr", self._live("AddFloatStr").AddFloatStr(channel, time, _text(value)))
        else:
            self._check("AddFloat", self._live("AddFloat").AddFloat(channel, time, value))

    def add_string(self, channel: int, time: int, value: str) -> None:
        self._check("AddString", self._live("AddString").AddString(channel, time, _text(value)))

    def finalize(self, path, extra_text: Optional[str] = None) -> None:
        """Writes the final file (atomically) at path (str, bytes or os.PathLike); the log
        goes on and may be finalised again."""
        lib = self._live("FinalizeLog")
        if extra_text is None:
            self._check("FinalizeLog", lib.FinalizeLog(_path(path)))
        else:
            self._check("FinalizeLogEx", lib.FinalizeLogEx(_path(path), _text(extra_text)))
