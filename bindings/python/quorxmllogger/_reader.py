"""Reading final files back: into columns (read_log), as a stream of points (iter_points),
as Arrow record batches (open_log, to_arrow), all through the native reader, the same strict
reader as quorxmllog's (libQuorXmlReader.so / QuorXmlReader.dll, beside the recording
library). Without pyarrow, read_log and iter_points read the Arrow C arrays themselves.
"""

import bisect
import math
import os
import sys
from array import array
from dataclasses import dataclass, field
from typing import Iterator, List, Tuple, Union

from ._native import (QXR_COMPLETE, QXR_COMPRESSED, QXR_LAYOUT_EXACT, QXR_PREFIX, QXR_SUFFIX, LogFormatError,
                      NativeLog, raw_batches)

TIME_TYPECODE = "I" if array("I").itemsize == 4 else "L"  # the file's times are 32-bit unsigned
_CACHED_TEXTS = 4096  # distinct String values shared between points, per channel
_BATCH_ROWS = 1 << 16
_LITTLE = sys.byteorder == "little"


class _PointList:
    """A channel's points as (time, text) pairs, made on demand from its columns."""

    def __init__(self, channel: "Channel"):
        self._channel = channel

    def __len__(self) -> int:
        return len(self._channel.times)

    def __getitem__(self, index):
        if isinstance(index, slice):
            return [self[i] for i in range(*index.indices(len(self)))]
        if index < 0:
            index += len(self)
        return self._channel.times[index], self._channel.text(index)

    def __iter__(self):
        return iter(zip(self._channel.times, self._channel.iter_texts()))

    def __eq__(self, other) -> bool:
        try:
            return len(self) == len(other) and all(a == tuple(b) for a, b in zip(self, other))
        except TypeError:
            return NotImplemented

    def __repr__(self) -> str:
        return f"<{len(self)} points of channel {self._channel.mnemo!r}>"


def _pandas():
    """numpy and pandas, or an ImportError that says pandas is needed."""
    try:
        import numpy
        import pandas
    except ImportError as error:
        raise ImportError("to_pandas() needs pandas, which is not installed (pip install pandas)",
                          name="pandas") from error
    return numpy, pandas


def _column(values: array, dtype: str):
    """A numpy copy of an array column."""
    numpy, _ = _pandas()

    return numpy.frombuffer(values, dtype=values.typecode).astype(dtype) if len(values) else numpy.empty(0, dtype)


@dataclass
class Channel:
    """A channel's header and its points in columns: times (array of 32-bit unsigned),
    values (array of doubles for a Float channel, list of str for a String channel) and,
    for a Float channel, texts: {index: text} for the points whose text is not the %f of
    their value (a text given to AddFloatStr, such as "1.5"; one that is not a number has
    the value NaN)."""

    id: int = 0
    mnemo: str = ""
    label: str = ""
    type: str = "Float"
    unit: str = ""
    legend: List[Tuple[str, str, str]] = field(default_factory=list)  # (label, min, max)
    zones: List[Tuple[str, str, str, str]] = field(default_factory=list)  # (id, label, min, max)
    times: array = field(default_factory=lambda: array(TIME_TYPECODE), repr=False)
    values: Union[array, List[str]] = field(default_factory=lambda: array("d"), repr=False)
    texts: dict = field(default_factory=dict, repr=False)

    @property
    def points(self) -> _PointList:
        """(time, text) pairs, the texts as the file holds them."""
        return _PointList(self)

    def text(self, index: int) -> str:
        """The point's value as the file holds it."""
        if self.type != "Float":
            return self.values[index]
        text = self.texts.get(index)
        return "%f" % self.values[index] if text is None else text

    def iter_texts(self) -> Iterator[str]:
        if self.type != "Float":
            return iter(self.values)
        if not self.texts:
            return map("%f".__mod__, self.values)
        return (self.text(i) for i in range(len(self.values)))

    def to_pandas(self):
        """One DataFrame: index "time", column "value" (float64 for a Float channel, NaN
        where a text is not a number; str for a String channel); attrs keep the header."""
        numpy, pandas = _pandas()

        values = _column(self.values, "float64") if self.type == "Float" else numpy.array(self.values, dtype=object)
        frame = pandas.DataFrame({"value": values}, index=pandas.Index(_column(self.times, "uint32"), name="time"))
        frame.attrs.update(self.header())
        return frame

    def header(self) -> dict:
        return {"id": self.id, "mnemo": self.mnemo, "label": self.label, "type": self.type, "unit": self.unit,
                "legend": list(self.legend), "zones": list(self.zones)}


@dataclass
class Log:
    name: str = ""
    type: str = ""
    duration: int = 0
    channels: List[Channel] = field(default_factory=list)

    def to_pandas(self, long: bool = False):
        """pandas DataFrames: a list of one per channel (Channel.to_pandas), or with
        long=True one frame of every point with the columns channel (the id), mnemo, unit,
        time, value (float64, NaN for String points) and text (String points, and Float
        points whose text is not a number). attrs keep the log's header and channels."""
        numpy, pandas = _pandas()

        if not long:
            return [c.to_pandas() for c in self.channels]
        pieces = []
        for c in self.channels:
            count = len(c.times)
            floats = c.type == "Float"
            texts = [None] * count
            if floats:
                for i, text in c.texts.items():
                    if math.isnan(c.values[i]):
                        texts[i] = text
            pieces.append(pandas.DataFrame({
                "channel": pandas.Series([c.id] * count, dtype="int32"),
                "mnemo": pandas.Categorical([c.mnemo] * count),
                "unit": pandas.Categorical([c.unit] * count),
                "time": _column(c.times, "uint32"),
                "value": _column(c.values, "float64") if floats else numpy.full(count, math.nan),
                "text": pandas.Series(texts if floats else list(c.values), dtype=object),
            }))
        frame = pandas.concat(pieces, ignore_index=True) if pieces else pandas.DataFrame(
            columns=["channel", "mnemo", "unit", "time", "value", "text"])
        for column in ("mnemo", "unit"):
            frame[column] = frame[column].astype("category")
        frame.attrs.update({"name": self.name, "type": self.type, "duration": self.duration,
                            "channels": [c.header() for c in self.channels]})
        return frame



def _pyarrow():
    try:
        import pyarrow
    except ImportError as error:
        raise ImportError("this needs pyarrow, which is not installed (pip install pyarrow)", name="pyarrow") from error
    return pyarrow


class LogFile:
    """A log opened by open_log: its header at once, its points as Arrow record batches, the
    rest once the batches are exhausted. Close it (or use it in a with block)."""

    def __init__(self, source, batch_rows: int = _BATCH_ROWS):
        self._native = NativeLog(source if hasattr(source, "read") else os.fspath(source), batch_rows)
        self.header = self._native.header()
        self._streamed = False

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self) -> None:
        self._native.close()

    def reader(self):
        """The points as a pyarrow.RecordBatchReader (the Arrow C stream), once per log."""
        pyarrow = _pyarrow()
        import ctypes

        if self._streamed:
            raise ValueError("the points of a log are read once")
        self._streamed = True
        stream = self._native.stream()
        return pyarrow.RecordBatchReader._import_from_c(ctypes.addressof(stream))

    def batches(self):
        """The points, streamed: pyarrow.RecordBatch of at most batch_rows rows each."""
        pyarrow = _pyarrow()
        reader = self.reader()
        while True:
            try:
                batch = reader.read_next_batch()
            except StopIteration:
                return
            except (pyarrow.ArrowException, OSError) as error:
                raise self._native.error() from error
            yield batch

    @property
    def channels(self) -> List[dict]:
        native = self._native
        return [native.channel(i) for i in range(native.channel_count())]

    @property
    def prefix(self) -> bytes:
        return self._native.document_bytes(QXR_PREFIX)

    @property
    def suffix(self) -> bytes:
        return self._native.document_bytes(QXR_SUFFIX)

    @property
    def xml_size(self) -> int:
        return self._native.xml_size()

    @property
    def compressed(self) -> bool:
        return self._native.flag(QXR_COMPRESSED)

    @property
    def sha256(self) -> str:
        return self._native.sha256()

    @property
    def layout_exact(self) -> bool:
        return self._native.flag(QXR_LAYOUT_EXACT)

    @property
    def complete(self) -> bool:
        return self._native.flag(QXR_COMPLETE)


def open_log(source, batch_rows: int = _BATCH_ROWS) -> LogFile:
    """Opens a final file (a path, str, bytes or os.PathLike, or a binary file; gzip-compressed
    or not) and reads its header. Raises LogFormatError ("FILE:LINE:COLUMN: reason") for a
    file that is not a log or is cut short, OSError for one that cannot be read."""
    return LogFile(source, batch_rows)


def to_arrow(source):
    """Every point of a log as a pyarrow.Table (channel, time, value, text)."""
    with open_log(source) as log:
        reader = log.reader()
        try:
            return reader.read_all()
        except (_pyarrow().ArrowException, OSError) as error:
            raise log._native.error() from error


def _number(text: str) -> float:
    """A text's number as Python reads it (" 2.5", "+1", "1_0" too), else NaN."""
    try:
        return float(text)
    except ValueError:
        return math.nan


def _channel_of(native: NativeLog, index: int, streaming: bool) -> Channel:
    info = native.channel(index)
    channel = Channel(id=int(info["id"]), mnemo=info["mnemo"], label=info["label"], type=info["type"],
                      unit=info["unit"], legend=info["legend"], zones=info["zones"])
    if channel.type != "Float":
        channel.values = []
    return channel


def _times(data: bytes) -> array:
    """The int64 times of a batch as 32-bit unsigned ones."""
    wide = array("q")
    wide.frombytes(data)
    if _LITTLE and TIME_TYPECODE == "I":
        narrow = array("I")
        narrow.frombytes(data)
        return narrow[::2]  # the low halves; the high ones are 0
    return array(TIME_TYPECODE, wide)


def _texts(count: int, text) -> List:
    """A batch's texts, None where the text is null."""
    nulls, valid, offsets, data = text
    if nulls == count:
        return [None] * count
    ends = array("i")
    ends.frombytes(offsets)
    if data.isascii():
        decoded = data.decode("ascii")
    else:
        decoded = None
    out = []
    for i in range(count):
        if valid is not None and not (valid[i >> 3] >> (i & 7)) & 1:
            out.append(None)
            continue
        b, e = ends[i], ends[i + 1]
        out.append(decoded[b:e] if decoded is not None else data[b:e].decode("utf-8", "surrogateescape"))
    return out


def _runs(channels: bytes):
    """(channel, start, end) of each run of one channel in a batch (the file holds a
    channel's points together, so places only grow)."""
    column = array("i")
    column.frombytes(channels)
    start, n = 0, len(column)
    while start < n:
        c = column[start]
        end = bisect.bisect_right(column, c, start) if column[n - 1] >= c else n
        yield c, start, end
        start = end


def _read(source, streaming: bool):
    """(log, channel, batch run) as the native reader gives them."""
    native = NativeLog(source if hasattr(source, "read") else os.fspath(source), _BATCH_ROWS, doubles=True)
    try:
        header = native.header()
        log = Log(name=header["name"], type=header["type"], duration=int(header["duration"]))
        yield log, None
        for count, channels, times, values, _, text in raw_batches(native):
            texts = None
            for place, start, end in _runs(channels):
                while len(log.channels) <= place:
                    log.channels.append(_channel_of(native, len(log.channels), streaming))
                yield log, (log.channels[place], start, end, count, times, values, text, texts)
        for place in range(len(log.channels), native.channel_count()):
            log.channels.append(_channel_of(native, place, streaming))
        yield log, None
    finally:
        native.close()


def read_log(source, *, fast: bool = True) -> Log:
    """Reads a final file (a path, str, bytes or os.PathLike, or a binary file; gzip-
    compressed or not) into a Log whose channels hold their points in columns. Raises
    LogFormatError (a ValueError) for a malformed file. (fast is kept for older callers:
    there is one way now.)"""
    log = None
    text_cache = {}
    for log, run in _read(source, False):
        if run is None:
            continue
        channel, start, end, count, times, values, text, _ = run
        time_column = _times(times[8 * start:8 * end])
        if channel.type == "Float":
            value_column = array("d")
            value_column.frombytes(values[8 * start:8 * end])
            if text[0] != count:
                base = len(channel.values)
                for i, t in enumerate(_texts(count, text)[start:end]):
                    if t is not None:
                        channel.texts[base + i] = t
                        if value_column[i] != value_column[i]:
                            value_column[i] = _number(t)
            channel.values.extend(value_column)
        else:
            cache = text_cache.setdefault(id(channel), {})
            values_list = _texts(count, text)[start:end]
            if len(cache) < _CACHED_TEXTS:
                values_list = list(map(cache.setdefault, values_list, values_list))
            channel.values.extend(values_list)
        channel.times.extend(time_column)
    return log


def iter_points(source) -> Iterator[Tuple[Channel, int, object]]:
    """Streams (channel, time, value) in file order without holding the points (from a
    path or a binary file, gzip-compressed or not): value is a float for a Float channel
    (its text where that is not a number), a str for a String channel. channel is the
    Channel with its header; its columns stay empty."""
    for _, run in _read(source, True):
        if run is None:
            continue
        channel, start, end, count, times, values, text, _ = run
        time_column = _times(times[8 * start:8 * end])
        if channel.type == "Float":
            value_column = array("d")
            value_column.frombytes(values[8 * start:8 * end])
            if text[0] == count:
                yield from zip([channel] * (end - start), time_column, value_column)
            else:
                texts = _texts(count, text)[start:end]
                for time, value, t in zip(time_column, value_column, texts):
                    if t is not None and value != value:
                        value = _number(t)
                        if value != value:
                            value = t
                    yield channel, time, value
        else:
            yield from zip([channel] * (end - start), time_column, _texts(count, text)[start:end])
