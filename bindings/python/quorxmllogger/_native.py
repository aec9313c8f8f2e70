"""The native reader, libQuorXmlReader.so / QuorXmlReader.dll, through ctypes: a log opened
by path or on a binary file, its header and channels, and its points as Arrow record
batches through the Arrow C stream interface (imported by pyarrow when it is installed,
read straight from the C arrays when it is not)."""

import ctypes
import ctypes.util
import os
import sys
import xml.parsers.expat
from typing import Optional

from ._library import bind

_WINDOWS = sys.platform == "win32"
READER_LIBRARY_NAME = "QuorXmlReader.dll" if _WINDOWS else "libQuorXmlReader.so"

QXR_OK, QXR_ERR_FORMAT, QXR_ERR_IO, QXR_ERR_MEMORY, QXR_ERR_NO_JOURNAL = 0, -1, -2, -5, -6
QXR_DOUBLE_VALUES = 1
QXR_PREFIX, QXR_SUFFIX = 0, 1
QXR_COMPLETE, QXR_COMPRESSED, QXR_LAYOUT_EXACT = 0, 1, 2


class LogFormatError(ValueError, xml.parsers.expat.ExpatError):
    """A file that is not a log or is cut short; str() is "FILE:LINE:COLUMN: reason" (the
    place is missing only for a gzip stream that is not one). lineno and offset hold the
    line and column where there are."""

    def __init__(self, message: str):
        super().__init__(message)
        self.lineno = self.offset = None
        parts = message.rsplit(": ", 1)[0].rsplit(":", 2)
        if len(parts) == 3 and parts[1].isdigit() and parts[2].isdigit():
            self.lineno, self.offset = int(parts[1]), int(parts[2])


class ArrowSchema(ctypes.Structure):
    pass


class ArrowArray(ctypes.Structure):
    pass


class ArrowArrayStream(ctypes.Structure):
    pass


ArrowSchema._fields_ = [("format", ctypes.c_char_p), ("name", ctypes.c_char_p), ("metadata", ctypes.c_char_p),
                        ("flags", ctypes.c_int64), ("n_children", ctypes.c_int64),
                        ("children", ctypes.POINTER(ctypes.POINTER(ArrowSchema))),
                        ("dictionary", ctypes.POINTER(ArrowSchema)),
                        ("release", ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowSchema))),
                        ("private_data", ctypes.c_void_p)]
ArrowArray._fields_ = [("length", ctypes.c_int64), ("null_count", ctypes.c_int64), ("offset", ctypes.c_int64),
                       ("n_buffers", ctypes.c_int64), ("n_children", ctypes.c_int64),
                       ("buffers", ctypes.POINTER(ctypes.c_void_p)),
                       ("children", ctypes.POINTER(ctypes.POINTER(ArrowArray))),
                       ("dictionary", ctypes.POINTER(ArrowArray)),
                       ("release", ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArray))),
                       ("private_data", ctypes.c_void_p)]
ArrowArrayStream._fields_ = [
    ("get_schema", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ArrowArrayStream), ctypes.POINTER(ArrowSchema))),
    ("get_next", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ArrowArrayStream), ctypes.POINTER(ArrowArray))),
    ("get_last_error", ctypes.CFUNCTYPE(ctypes.c_char_p, ctypes.POINTER(ArrowArrayStream))),
    ("release", ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArrayStream))),
    ("private_data", ctypes.c_void_p)]


class ChannelStats(ctypes.Structure):
    _fields_ = [("points", ctypes.c_uint64), ("first_time", ctypes.c_uint64), ("last_time", ctypes.c_uint64),
                ("min_time", ctypes.c_uint64), ("max_time", ctypes.c_uint64), ("has_values", ctypes.c_int64),
                ("min_value", ctypes.c_double), ("max_value", ctypes.c_double), ("not_numbers", ctypes.c_uint64),
                ("time_ordered", ctypes.c_int64)]


class PointFile(ctypes.Structure):
    _fields_ = [("present", ctypes.c_int64), ("good_bytes", ctypes.c_uint64), ("points", ctypes.c_uint64),
                ("torn", ctypes.c_int64), ("fault_line", ctypes.c_uint64), ("fault_column", ctypes.c_uint64)]


ReadFunction = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64)
WriteFunction = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64)
_LOG = ctypes.c_void_p
_RECOVERY = ctypes.c_void_p
_I64 = ctypes.c_int64
_PROTOTYPES = {
    "qxr_open": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_int64, ctypes.c_uint, ctypes.POINTER(_LOG)]),
    "qxr_open_utf16": (ctypes.c_int, [ctypes.c_wchar_p, ctypes.c_int64, ctypes.c_uint, ctypes.POINTER(_LOG)]),
    "qxr_open_reader": (ctypes.c_int, [ReadFunction, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int64, ctypes.c_uint,
                                       ctypes.POINTER(_LOG)]),
    "qxr_close": (None, [_LOG]),
    "qxr_error": (ctypes.c_char_p, [_LOG]),
    "qxr_status": (ctypes.c_int, [_LOG]),
    "qxr_header": (ctypes.c_char_p, [_LOG, ctypes.c_int]),
    "qxr_channel_count": (ctypes.c_int64, [_LOG]),
    "qxr_channel_text": (ctypes.c_char_p, [_LOG, ctypes.c_int64, ctypes.c_int]),
    "qxr_legend_count": (ctypes.c_int64, [_LOG, ctypes.c_int64]),
    "qxr_legend_text": (ctypes.c_char_p, [_LOG, ctypes.c_int64, ctypes.c_int64, ctypes.c_int]),
    "qxr_zone_count": (ctypes.c_int64, [_LOG, ctypes.c_int64]),
    "qxr_zone_text": (ctypes.c_char_p, [_LOG, ctypes.c_int64, ctypes.c_int64, ctypes.c_int]),
    "qxr_channel_stats": (ctypes.c_int, [_LOG, ctypes.c_int64, ctypes.POINTER(ChannelStats)]),
    "qxr_points": (ctypes.c_int, [_LOG, ctypes.POINTER(ArrowArrayStream)]),
    "qxr_bytes": (ctypes.c_void_p, [_LOG, ctypes.c_int, ctypes.POINTER(ctypes.c_int64),
                                    ctypes.POINTER(ctypes.c_int64)]),
    "qxr_flag": (ctypes.c_int, [_LOG, ctypes.c_int]),
    "qxr_xml_size": (ctypes.c_int64, [_LOG]),
    "qxr_sha256": (ctypes.c_char_p, [_LOG]),
    "qxr_version": (ctypes.c_char_p, []),
    "qxr_recovery_open": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_uint, ctypes.POINTER(_RECOVERY)]),
    "qxr_recovery_close": (None, [_RECOVERY]),
    "qxr_recovery_error": (ctypes.c_char_p, [_RECOVERY]),
    "qxr_recovery_status": (ctypes.c_int, [_RECOVERY]),
    "qxr_recovery_folder_count": (_I64, [_RECOVERY]),
    "qxr_recovery_folder": (ctypes.c_char_p, [_RECOVERY, _I64]),
    "qxr_recovery_header": (ctypes.c_char_p, [_RECOVERY, ctypes.c_int]),
    "qxr_recovery_channel_count": (_I64, [_RECOVERY]),
    "qxr_recovery_channel_text": (ctypes.c_char_p, [_RECOVERY, _I64, ctypes.c_int]),
    "qxr_recovery_legend_count": (_I64, [_RECOVERY, _I64]),
    "qxr_recovery_legend_text": (ctypes.c_char_p, [_RECOVERY, _I64, _I64, ctypes.c_int]),
    "qxr_recovery_zone_count": (_I64, [_RECOVERY, _I64]),
    "qxr_recovery_zone_text": (ctypes.c_char_p, [_RECOVERY, _I64, _I64, ctypes.c_int]),
    "qxr_recovery_duration_count": (_I64, [_RECOVERY]),
    "qxr_recovery_duration": (ctypes.c_char_p, [_RECOVERY, _I64]),
    "qxr_recovery_final_count": (_I64, [_RECOVERY]),
    "qxr_recovery_final": (ctypes.c_char_p, [_RECOVERY, _I64]),
    "qxr_recovery_line": (_I64, [_RECOVERY, ctypes.c_int, _I64, _I64]),
    "qxr_recovery_point_file": (ctypes.c_int, [_RECOVERY, _I64, ctypes.POINTER(PointFile)]),
    "qxr_recovery_point_text": (ctypes.c_char_p, [_RECOVERY, _I64, ctypes.c_int]),
    "qxr_recovery_torn": (_I64, [_RECOVERY]),
    "qxr_recovery_copy_points": (ctypes.c_int, [_RECOVERY, _I64, WriteFunction, ctypes.c_void_p]),
}


def reader_library_path(path=None) -> str:
    """The reader library to load: path, $QUORXMLREADER_LIBRARY, the one beside
    $QUORXMLLOGGER_LIBRARY (a build's), the package's own copy, or the name the system's
    loader searches for."""
    if path is not None and os.fspath(path):
        return os.fsdecode(path)
    if os.environ.get("QUORXMLREADER_LIBRARY"):
        return os.environ["QUORXMLREADER_LIBRARY"]
    if os.environ.get("QUORXMLLOGGER_LIBRARY"):
        beside = os.path.join(os.path.dirname(os.environ["QUORXMLLOGGER_LIBRARY"]), READER_LIBRARY_NAME)
        if os.path.isfile(beside):
            return beside
    own = os.path.join(os.path.dirname(os.path.abspath(__file__)), READER_LIBRARY_NAME)
    if os.path.isfile(own):
        return own
    return ctypes.util.find_library("QuorXmlReader") or own


def load_reader(path=None) -> ctypes.CDLL:
    return bind(reader_library_path(path), _PROTOTYPES, "QuorXmlReader",
                "set QUORXMLREADER_LIBRARY, or install the package with its libraries")


def _text(value: Optional[bytes]) -> str:
    return "" if value is None else value.decode("utf-8", "surrogateescape")


class NativeLog:
    """One open log of the native reader."""

    def __init__(self, source, batch_rows: int = 65536, doubles: bool = False):
        self.lib = lib = load_reader()
        self.handle = _LOG()
        self.failure = None  # what the source's read raised
        self.doubles = doubles
        options = QXR_DOUBLE_VALUES if doubles else 0
        if hasattr(source, "read"):
            name = getattr(source, "name", None)
            name = os.fsdecode(name) if isinstance(name, (str, bytes)) else "<stream>"
            self._callback = ReadFunction(self._reader(source))
            rc = lib.qxr_open_reader(self._callback, None, name.encode("utf-8", "surrogateescape"), batch_rows,
                                     options, ctypes.byref(self.handle))
        elif _WINDOWS:
            rc = lib.qxr_open_utf16(os.fsdecode(source), batch_rows, options, ctypes.byref(self.handle))
        else:
            rc = lib.qxr_open(os.fsencode(source), batch_rows, options, ctypes.byref(self.handle))
        if not self.handle:
            raise MemoryError("the reader could not open the log")
        if rc != QXR_OK:
            error = self.error()
            self.close()
            raise error

    def _reader(self, file):
        def read(context, buffer, size):
            try:
                data = file.read(size)
                if not data:
                    return 0
                ctypes.memmove(buffer, data, len(data))
                return len(data)
            except BaseException as error:  # given back to the caller, not lost in ctypes
                self.failure = error
                return -1
        return read

    def error(self) -> Exception:
        if self.failure is not None:
            return self.failure
        status = self.lib.qxr_status(self.handle)
        message = _text(self.lib.qxr_error(self.handle))
        if status == QXR_ERR_FORMAT:
            return LogFormatError(message)
        if status == QXR_ERR_MEMORY:
            return MemoryError(message)
        return OSError(message)

    def close(self) -> None:
        if self.handle:
            self.lib.qxr_close(self.handle)
            self.handle = _LOG()

    def header(self) -> dict:
        h = self.lib.qxr_header
        return {"name": _text(h(self.handle, 0)), "type": _text(h(self.handle, 1)),
                "duration": _text(h(self.handle, 2))}

    def channel_count(self) -> int:
        return self.lib.qxr_channel_count(self.handle)

    def channel(self, index: int) -> dict:
        lib, handle = self.lib, self.handle
        texts = [_text(lib.qxr_channel_text(handle, index, f)) for f in range(5)]
        legend = [tuple(_text(lib.qxr_legend_text(handle, index, k, f)) for f in range(3))
                  for k in range(lib.qxr_legend_count(handle, index))]
        zones = [tuple(_text(lib.qxr_zone_text(handle, index, k, f)) for f in range(4))
                 for k in range(lib.qxr_zone_count(handle, index))]
        stats = ChannelStats()
        lib.qxr_channel_stats(handle, index, ctypes.byref(stats))
        some = stats.points > 0
        return {"index": index, "id": texts[0], "mnemo": texts[1], "label": texts[2], "type": texts[3],
                "unit": texts[4], "legend": legend, "zones": zones, "points": stats.points,
                "first_time": stats.first_time if some else None, "last_time": stats.last_time if some else None,
                "min_time": stats.min_time if some else None, "max_time": stats.max_time if some else None,
                "min_value": stats.min_value if stats.has_values else None,
                "max_value": stats.max_value if stats.has_values else None,
                "not_numbers": stats.not_numbers, "time_ordered": bool(stats.time_ordered)}

    def stream(self) -> ArrowArrayStream:
        stream = ArrowArrayStream()
        if self.lib.qxr_points(self.handle, ctypes.byref(stream)) != QXR_OK:
            raise ValueError("the points of a log are read once")
        return stream

    def document_bytes(self, which: int) -> bytes:
        size = ctypes.c_int64()
        at = self.lib.qxr_bytes(self.handle, which, ctypes.byref(size), None)
        return ctypes.string_at(at, size.value) if at and size.value else b""

    def flag(self, which: int) -> bool:
        return bool(self.lib.qxr_flag(self.handle, which))

    def xml_size(self) -> int:
        return self.lib.qxr_xml_size(self.handle)

    def sha256(self) -> str:
        return _text(self.lib.qxr_sha256(self.handle))


def _native_path(path) -> bytes:
    """A path as the reader's C interface takes it: the name's bytes on POSIX, UTF-8 on Windows."""
    return os.fsdecode(path).encode("utf-8", "surrogatepass") if _WINDOWS else os.fsencode(path)


class NativeRecovery:
    """The native reader's plan of a dead host's folder (qxr_recovery_*): the journal chosen
    and read, every point file checked. Raises error(message) when the folder cannot be
    read; a folder that holds no journal gives the folders in it that do as .folders."""

    def __init__(self, directory, error, folders_only: bool = False):
        self.lib = lib = load_reader()
        self.handle = _RECOVERY()
        rc = lib.qxr_recovery_open(_native_path(directory), 1 if folders_only else 0, ctypes.byref(self.handle))
        if not self.handle:
            raise MemoryError("the reader could not read the folder")
        self.folders = [_text(lib.qxr_recovery_folder(self.handle, k))
                        for k in range(lib.qxr_recovery_folder_count(self.handle))]
        if rc != QXR_OK:
            message = _text(lib.qxr_recovery_error(self.handle))
            self.close()
            raise MemoryError(message) if rc == QXR_ERR_MEMORY else error(message)

    def close(self) -> None:
        if self.handle:
            self.lib.qxr_recovery_close(self.handle)
            self.handle = _RECOVERY()

    def header(self) -> tuple:
        return tuple(_text(self.lib.qxr_recovery_header(self.handle, f)) for f in range(3))

    def channels(self) -> list:
        """Each channel as {"texts": (id, mnemo, label, type, unit), "legend": [(label, min,
        max)], "zones": [(id, label, min, max)], "file": PointFile, "name", "fault", "why"}."""
        lib, handle, found = self.lib, self.handle, []
        for k in range(lib.qxr_recovery_channel_count(handle)):
            file = PointFile()
            lib.qxr_recovery_point_file(handle, k, ctypes.byref(file))
            found.append({
                "texts": tuple(_text(lib.qxr_recovery_channel_text(handle, k, f)) for f in range(5)),
                "legend": [tuple(_text(lib.qxr_recovery_legend_text(handle, k, e, f)) for f in range(3))
                           for e in range(lib.qxr_recovery_legend_count(handle, k))],
                "zones": [tuple(_text(lib.qxr_recovery_zone_text(handle, k, e, f)) for f in range(4))
                          for e in range(lib.qxr_recovery_zone_count(handle, k))],
                "file": file,
                "name": _text(lib.qxr_recovery_point_text(handle, k, 0)),
                "fault": _text(lib.qxr_recovery_point_text(handle, k, 1)),
                "why": _text(lib.qxr_recovery_point_text(handle, k, 2))})
        return found

    def durations(self) -> list:
        return [_text(self.lib.qxr_recovery_duration(self.handle, k))
                for k in range(self.lib.qxr_recovery_duration_count(self.handle))]

    def finals(self) -> list:
        return [_text(self.lib.qxr_recovery_final(self.handle, k))
                for k in range(self.lib.qxr_recovery_final_count(self.handle))]

    def line(self, what: int, channel: int = 0, entry: int = 0) -> int:
        return self.lib.qxr_recovery_line(self.handle, what, channel, entry)

    def torn(self) -> int:
        return self.lib.qxr_recovery_torn(self.handle)

    def copy_points(self, channel: int, fd: int, error) -> None:
        """Writes the channel's good points into the descriptor fd; raises error(message)
        when the file changed since it was checked, or what the write raised."""
        failure = []

        def write(context, data, size):
            try:
                view = memoryview(ctypes.string_at(data, size))
                while view:
                    view = view[os.write(fd, view):]
                return size
            except BaseException as e:  # given back to the caller, not lost in ctypes
                failure.append(e)
                return -1
        callback = WriteFunction(write)
        if self.lib.qxr_recovery_copy_points(self.handle, channel, callback, None) != QXR_OK:
            if failure:
                raise failure[0]
            raise error(_text(self.lib.qxr_recovery_error(self.handle)))


def raw_batches(log: NativeLog):
    """The batches as (length, [column buffers]) straight from the C arrays, without
    pyarrow: channel (int32 bytes), time (int64 bytes), value (float bytes, NaN where
    null), text (validity bytes or None, int32 offsets bytes, data bytes)."""
    stream = log.stream()
    array = ArrowArray()
    try:
        while True:
            if stream.get_next(ctypes.byref(stream), ctypes.byref(array)) != 0:
                raise log.error()
            if not array.release:
                return
            try:
                n = array.length
                columns = [array.children[i].contents for i in range(4)]
                channel = ctypes.string_at(columns[0].buffers[1], 4 * n)
                time = ctypes.string_at(columns[1].buffers[1], 8 * n)
                value = ctypes.string_at(columns[2].buffers[1], (8 if log.doubles else 4) * n)
                value_valid = (ctypes.string_at(columns[2].buffers[0], (n + 7) // 8)
                               if columns[2].null_count and columns[2].buffers[0] else None)
                text = columns[3]
                text_nulls = text.null_count
                valid = (ctypes.string_at(text.buffers[0], (n + 7) // 8)
                         if text_nulls and text.buffers[0] else None)
                offsets = ctypes.string_at(text.buffers[1], 4 * (n + 1))
                end = int.from_bytes(offsets[-4:], sys.byteorder)
                data = ctypes.string_at(text.buffers[2], end) if end else b""
            finally:
                array.release(ctypes.byref(array))
            yield n, channel, time, value, value_valid, (text_nulls, valid, offsets, data)
    finally:
        if stream.release:
            stream.release(ctypes.byref(stream))
