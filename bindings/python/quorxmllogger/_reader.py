"""Reading final files back into columns, or as a stream of points.

expat checks the whole document and reads everything but the points. The points of a
channel, one `<Point Timestamp="…" Value="…"/>` a line as the library writes them, are
taken in slices of about 128 KiB straight from the bytes and converted in bulk; a slice
that is not exactly that shape (other quoting, comments, entities in a number...) is left
to expat, which then reads the rest of that channel's points. Both ways give the same
result.

Whatever the file, memory stays bounded: a token that expat would have to hold whole (a
tag, a comment, a processing instruction, a CDATA section), the text between two tags and
the bytes the fast way waits on are each refused beyond _TEXT_LIMIT, with their place.
"""

import itertools
import math
import operator
import os
import re
import xml.parsers.expat
from array import array
from dataclasses import dataclass, field
from typing import Iterator, List, Optional, Tuple, Union

TIME_TYPECODE = "I" if array("I").itemsize == 4 else "L"  # the file's times are 32-bit unsigned
_CHUNK = 1 << 17  # small slices: faster (they stay in the caches) and a lower peak
_CACHED_TEXTS = 4096  # distinct String values shared between points, per channel
_TEXT_LIMIT = 64 << 20  # one text, as quorxmllog's reader: far above what the library writes (a tag: twice)
_ATTRIBUTE_LIMIT = 1000000  # on one element
_HELD = 1 << 20  # what expat is given at once while it holds a long token
_DEPTH_LIMIT = 10000  # elements open at once (the format nests six deep)
_S = "[ \t\r\n]*"
_HEAD = re.compile(_S + "<Point Timestamp=")
_SEPARATOR = re.compile("/>" + _S + "<Point Timestamp=")
_TAIL = re.compile("/>" + _S)
_REFERENCE = re.compile(r"&(?:(lt|gt|amp|quot|apos)|#([0-9]{1,7})|#x([0-9a-fA-F]{1,6}));")
_ENTITIES = {"lt": "<", "gt": ">", "amp": "&", "quot": '"', "apos": "'"}
_ENCODING = re.compile(rb"""^(?:\xef\xbb\xbf)?<\?xml[^>]*?encoding\s*=\s*["']([A-Za-z0-9._-]+)["']""")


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


def _unescape(match) -> str:
    name, decimal, hexadecimal = match.groups()
    if name:
        return _ENTITIES[name]
    code = int(decimal) if decimal else int(hexadecimal, 16)
    if not (code in (9, 10, 13) or 0x20 <= code <= 0xD7FF or 0xE000 <= code <= 0xFFFD or 0x10000 <= code <= 0x10FFFF):
        raise ValueError("not an XML character")
    return chr(code)


class _Prefixed:
    """A binary stream with its first bytes read ahead and given back."""

    def __init__(self, head: bytes, rest):
        self.head, self.rest = head, rest

    def read(self, size: int = -1) -> bytes:
        if self.head:
            head, self.head = self.head, b""
            return head + (self.rest.read(size - len(head)) if size > len(head) else b"")
        return self.rest.read(size)

    def close(self) -> None:
        self.rest.close()


def _decompressed(file):
    """file, or the decompressed stream of a gzip file (found by its magic bytes)."""
    head = file.read(2)
    while 0 < len(head) < 2:  # a pipe may give one byte at a time
        more = file.read(1)
        if not more:
            break
        head += more
    stream = _Prefixed(head, file)
    if head != b"\x1f\x8b":
        return stream
    import gzip

    return gzip.GzipFile(fileobj=stream, mode="rb")


def _too_long(texts) -> bool:
    """Whether one of the texts is beyond the limit in UTF-8."""
    return any(len(t) > _TEXT_LIMIT // 4 and len(t.encode("utf-8", "surrogatepass")) > _TEXT_LIMIT for t in texts)


def _refusal(name: str, line: int, column: int, reason: str) -> xml.parsers.expat.ExpatError:
    error = xml.parsers.expat.ExpatError(f"{name}:{line}:{column}: {reason}")
    error.lineno, error.offset = line, column
    return error


class _Reader:
    def __init__(self, fast: bool = True, name: str = "<stream>", streaming: bool = False):
        self.log = Log()
        self.name = name
        self.streaming = streaming  # iter_points: a finished channel is not kept
        self.channel_count = 0
        self.text_size = 0  # UTF-8 bytes of the text since the last tag
        self.text_place = (1, 1)
        self.lines_taken = 0  # the line ends of the points that expat did not see
        self.fast = fast
        self.stack: List[str] = []
        self.chars: List[str] = []
        self.channel: Optional[Channel] = None
        self.entry: dict = {}
        self.cache: dict = {}
        self.points_at = -1  # where expat saw the <Points> of the current channel
        self.in_points = 0  # the depth of that Points element while expat is inside it
        self.fed = 0
        self.held = bytearray()  # data not yet given to expat, while a long token is pending
        self.recent: List[Tuple[int, bytes]] = []  # the last two pieces given to expat, and where they began
        self.token_start, self.token_attributes, self.token_is_tag = -1, 0, True
        self.finished: List[Channel] = []  # streaming: channels ended since the last chunk
        parser = self.parser = xml.parsers.expat.ParserCreate()
        parser.buffer_text = True
        parser.buffer_size = 1 << 16
        parser.ordered_attributes = True
        parser.StartElementHandler = self.start
        parser.EndElementHandler = self.end
        parser.CharacterDataHandler = self.text

    def place(self) -> Tuple[int, int]:
        parser = self.parser
        return parser.CurrentLineNumber + self.lines_taken, parser.CurrentColumnNumber + 1

    def refuse(self, reason: str, place: Optional[Tuple[int, int]] = None) -> None:
        line, column = place or self.place()
        raise _refusal(self.name, line, column, reason)

    def text(self, piece: str) -> None:
        if not self.text_size:
            self.text_place = self.place()
        self.text_size += len(piece) if piece.isascii() else len(piece.encode("utf-8", "surrogatepass"))
        if self.text_size > _TEXT_LIMIT:
            self.refuse(f"a text of more than {_TEXT_LIMIT >> 20} MiB between two tags, the most one text may be",
                        self.text_place)
        self.chars.append(piece)

    def pending(self) -> int:
        """The bytes expat holds of a token it has not finished."""
        return self.fed - max(self.parser.CurrentByteIndex, 0)

    def feed(self, data: bytes, final: bool = False) -> None:
        """Gives data to expat, refusing a token that it would hold beyond the limit. While
        a long token is pending, data is given in pieces of _HELD: expat scans a pending
        token again at every piece (pyexpat cuts calls into pieces of that size)."""
        held = self.held
        if held or (not final and self.pending() >= _CHUNK):
            held += data
            if not final and len(held) < min(self.pending(), _HELD):
                return
            self.count_attributes(held)
            data = bytes(held)
            held.clear()
        self.parser.Parse(data, final)
        self.recent = [*self.recent[-1:], (self.fed, data)]
        self.fed += len(data)
        pending = self.pending()
        if pending > _TEXT_LIMIT:
            if self.token_is_tag or self.token_start != max(self.parser.CurrentByteIndex, 0):
                if pending > 2 * _TEXT_LIMIT:
                    self.refuse(f"a tag of more than {2 * _TEXT_LIMIT >> 20} MiB with its attributes, the most one "
                                "tag may be")
            elif pending > _TEXT_LIMIT + 64:  # its markup too
                self.refuse(f"a comment, processing instruction or CDATA section of more than {_TEXT_LIMIT >> 20} "
                            "MiB, the most one text may be")

    def count_attributes(self, more) -> None:
        """Counts the attributes of a long pending tag (an '=' before a quote) before expat
        sees more of it, since expat would make them all before the start handler could
        count them."""
        start = max(self.parser.CurrentByteIndex, 0)
        if start != self.token_start:
            self.token_start, self.token_attributes, self.token_is_tag = start, 0, True
            for offset, data in self.recent:
                if offset + len(data) <= start:
                    continue
                at = max(start - offset, 0)
                if offset <= start:
                    self.token_is_tag = data[at:at + 2] not in (b"<!", b"<?")
                self.token_attributes += data.count(b'="', at) + data.count(b"='", at)
        if self.token_is_tag:
            self.token_attributes += more.count(b'="') + more.count(b"='")
            if self.token_attributes > _ATTRIBUTE_LIMIT:
                self.refuse(f"more than {_ATTRIBUTE_LIMIT} attributes in one tag")

    def start(self, name: str, attributes: list) -> None:
        stack = self.stack
        stack.append(name)
        self.text_size = 0
        if len(stack) > _DEPTH_LIMIT:
            self.refuse(f"more than {_DEPTH_LIMIT} elements inside one another")
        if len(attributes) > 2 * _ATTRIBUTE_LIMIT:
            self.refuse(f"more than {_ATTRIBUTE_LIMIT} attributes in <{name}>")
        if attributes and max(map(len, attributes)) > _TEXT_LIMIT // 4 and _too_long(attributes):
            self.refuse(f"a name or attribute value of more than {_TEXT_LIMIT >> 20} MiB in <{name}>, the most one "
                        "text may be")
        if name == "Point" and len(stack) == self.in_points + 1:
            if len(attributes) == 4 and attributes[0] == "Timestamp" and attributes[2] == "Value":
                self.point(attributes[1], attributes[3])
            else:
                attributes = dict(zip(attributes[::2], attributes[1::2]))
                self.point(attributes.get("Timestamp"), attributes.get("Value", ""))
            return
        self.chars.clear()
        depth = len(stack)
        if depth == 2 and name == "Channel":
            self.channel = Channel(id=self.channel_count)
            self.channel_count += 1
            self.cache = {}
            self.log.channels.append(self.channel)
        elif name in ("DiscreteValue", "SpecialZone"):
            self.entry = {}
        elif depth == 3 and name == "Points" and stack[1] == "Channel" and self.channel is not None:
            if self.channel.type != "Float":
                self.channel.values = []
            self.points_at = self.parser.CurrentByteIndex
            self.in_points = len(stack)
            self.parser.CharacterDataHandler = None  # the points' text is nothing

    def point(self, time: Optional[str], text: str) -> None:
        channel = self.channel
        if time is None:
            raise ValueError(f"line {self.parser.CurrentLineNumber}: a Point without Timestamp")
        try:
            channel.times.append(int(time))
        except (ValueError, OverflowError):
            raise ValueError(f"line {self.parser.CurrentLineNumber}: Timestamp {time!r} "
                             "is not an integer from 0 to 4294967295") from None
        if channel.type == "Float":
            try:
                value = float(text)
            except ValueError:
                value = math.nan
            if "%f" % value != text:
                channel.texts[len(channel.values)] = text
            channel.values.append(value)
        else:
            if len(self.cache) < _CACHED_TEXTS:
                text = self.cache.setdefault(text, text)
            channel.values.append(text)

    def end(self, name: str) -> None:
        stack = self.stack
        self.text_size = 0
        if self.in_points:
            if len(stack) > self.in_points:  # a Point (or something inside one)
                stack.pop()
                return
            self.in_points = 0
            self.parser.CharacterDataHandler = self.text
        stack.pop()
        parent = stack[-1] if stack else ""
        text = "".join(self.chars)
        self.chars.clear()
        channel = self.channel
        if parent == "Header" and len(stack) == 2:
            if name == "LogName":
                self.log.name = text
            elif name == "Type":
                self.log.type = text
            elif name == "Duration":
                self.log.duration = int(text)
        elif parent == "ChannelHeader" and channel is not None:
            if name == "Id":
                channel.id = int(text)
            elif name in ("Mnemo", "Label", "Type", "Unit"):
                setattr(channel, name.lower(), text)
        elif parent in ("DiscreteValue", "SpecialZone"):
            self.entry[name] = text
        elif name == "DiscreteValue" and channel is not None:
            e = self.entry
            channel.legend.append((e.get("Label", ""), e.get("MinVal", ""), e.get("MaxVal", "")))
        elif name == "SpecialZone" and channel is not None:
            e = self.entry
            channel.zones.append((e.get("Id", ""), e.get("Label", ""), e.get("MinVal", ""), e.get("MaxVal", "")))
        elif name == "Channel" and len(stack) == 1:
            self.channel = None
            if self.streaming and channel is not None:
                self.finished.append(channel)

    def take(self, piece: bytes) -> bool:
        """Adds the points of a slice of a Points element if it is exactly a run of
        <Point Timestamp="…" Value="…"/> lines; False (nothing added) otherwise."""
        try:
            text = piece.decode("utf-8")
        except UnicodeDecodeError:
            return False
        parts = text.split('"')
        count = len(parts)
        if count == 1:
            return not text.strip(" \t\r\n")
        if (count - 1) % 4 or not _HEAD.fullmatch(parts[0]) or not _TAIL.fullmatch(parts[-1]):
            return False
        if any(not _SEPARATOR.fullmatch(s) for s in set(parts[4:count - 1:4])) or set(parts[2::4]) != {" Value="}:
            return False
        times, values = parts[1::4], parts[3::4]
        if max(map(len, values)) > _TEXT_LIMIT // 4 and _too_long(values):
            return False  # expat's way says where
        digits = "".join(times)
        joined = '"'.join(values)
        if not (digits.isascii() and digits.isdigit()) or "<" in joined or "\t" in joined or "\n" in joined \
                or "\r" in joined:
            return False
        try:
            time_column = array(TIME_TYPECODE, map(int, times))
        except (ValueError, OverflowError):
            return False  # an empty or too large time: expat's way says where
        channel = self.channel
        if channel.type == "Float":
            if "&" in joined:
                return False
            try:
                value_column = array("d", map(float, values))
            except ValueError:
                value_column = array("d")
                for v in values:
                    try:
                        value_column.append(float(v))
                    except ValueError:
                        value_column.append(math.nan)
            base = len(channel.values)
            if ('%f"' * len(values)) % tuple(value_column) != joined + '"':
                for i in itertools.compress(range(len(values)), map(operator.ne, map("%f".__mod__, value_column),
                                                                     values)):
                    channel.texts[base + i] = values[i]
            channel.values.extend(value_column)
        else:
            if "&" in joined:
                if joined.count("&") != len(_REFERENCE.findall(joined)):
                    return False
                try:
                    values = [_REFERENCE.sub(_unescape, v) if "&" in v else v for v in values]
                except ValueError:
                    return False
            cache = self.cache
            if len(cache) < _CACHED_TEXTS:
                values = list(map(cache.setdefault, values, values))
            channel.values.extend(values)
        channel.times.extend(time_column)
        return True

    def refuse_long_value(self, buffer: bytearray) -> None:
        """Refuses a point whose value, still open at the end of buffer, is beyond the limit
        even as bytes that no reference or line end can shorten; else leaves it to expat."""
        quote = buffer.rfind(b'="')
        if quote < 0 or len(buffer) - quote - 2 <= _TEXT_LIMIT or buffer.find(b'"', quote + 2) >= 0 \
                or buffer.find(b"&", quote) >= 0 or buffer.find(b"\r", quote) >= 0:
            return
        tag = buffer.rfind(b"<", 0, quote)
        line_start = buffer.rfind(b"\n", 0, tag) + 1
        place = (self.parser.CurrentLineNumber + self.lines_taken + buffer.count(b"\n", 0, tag),
                 len(buffer[line_start:tag].decode("utf-8", "replace")) + 1)
        self.refuse(f"a name or attribute value of more than {_TEXT_LIMIT >> 20} MiB in <Point>, the most one text "
                    "may be", place)

    def run(self, source) -> Iterator[None]:
        """Reads source (a path or a binary file), yielding after each chunk. Every byte is
        searched once: a value longer than many chunks costs its length, not its square."""
        opened = None if hasattr(source, "read") else open(source, "rb")
        try:
            file = _decompressed(opened or source)
            buffer = bytearray()
            scanned = 0  # the bytes of buffer already searched, inside a Points element
            inside = eof = False
            first = True
            while True:
                if inside:
                    end = buffer.find(b"</Points>", max(0, scanned - 8))
                    # the older bytes hold no '>': a '>' there would have been cut already
                    cut = end if end >= 0 else buffer.rfind(b">", scanned) + 1
                    scanned = len(buffer)
                    if cut == 0 and len(buffer) > _TEXT_LIMIT + _CHUNK:
                        self.refuse_long_value(buffer)
                    if cut == 0 and len(buffer) > 2 * _TEXT_LIMIT:
                        inside = False  # expat says what is so long, and where
                        continue
                    if cut > 0:
                        if not self.take(bytes(buffer[:cut])):
                            inside = False
                            continue
                        self.lines_taken += buffer.count(b"\n", 0, cut)
                        del buffer[:cut]
                        scanned = len(buffer)
                    if end >= 0 or eof:
                        inside = False
                        continue
                else:
                    at = buffer.find(b"<Points>")
                    if at >= 0:
                        self.feed(bytes(buffer[:at + 8]))
                        inside = self.fast and self.points_at == self.fed - 8
                        del buffer[:at + 8]
                        scanned = 0
                        continue
                    if eof:
                        self.feed(bytes(buffer), True)
                        yield  # what the last call gave, held back while a long token was pending
                        return
                    keep = max(0, len(buffer) - 7)  # a marker may go on in the next chunk
                    self.feed(bytes(buffer[:keep]))
                    del buffer[:keep]
                chunk = file.read(_CHUNK)
                if first:
                    first = False
                    declared = _ENCODING.match(chunk)
                    if declared and declared.group(1).lower() not in (b"utf-8", b"utf8"):
                        self.fast = False
                if chunk:
                    buffer += chunk
                else:
                    eof = True
                yield
        finally:
            if opened is not None:
                opened.close()


def _name_of(source) -> str:
    """The name that the messages give for source."""
    if hasattr(source, "read"):
        name = getattr(source, "name", None)
        return os.fsdecode(name) if isinstance(name, (str, bytes)) else "<stream>"
    return os.fsdecode(os.fspath(source))


def read_log(source, *, fast: bool = True) -> Log:
    """Reads a final file (a path, str, bytes or os.PathLike, or a binary file; gzip-
    compressed or not) into a Log whose channels hold their points in columns. fast=False
    leaves every point to expat (slower, the same result). Raises
    xml.parsers.expat.ExpatError for a malformed file."""
    reader = _Reader(fast, _name_of(source))
    for _ in reader.run(source if hasattr(source, "read") else os.fspath(source)):
        pass
    return reader.log


def iter_points(source) -> Iterator[Tuple[Channel, int, object]]:
    """Streams (channel, time, value) in file order without holding the points (from a
    path or a binary file, gzip-compressed or not): value is a
    float for a Float channel (its text where that is not a number), a str for a String
    channel. channel is the Channel with its header; its columns stay empty."""
    reader = _Reader(name=_name_of(source), streaming=True)
    for _ in reader.run(source if hasattr(source, "read") else os.fspath(source)):
        for channel in reader.log.channels:
            if not channel.times:
                continue
            if channel.type == "Float":
                values, texts = channel.values, channel.texts
                for i, time in enumerate(channel.times):
                    value = values[i]
                    if value != value and i in texts:
                        value = texts[i]
                    yield channel, time, value
                texts.clear()
            else:
                for time, value in zip(channel.times, channel.values):
                    yield channel, time, value
            del channel.times[:]
            del channel.values[:]
        if reader.finished:  # the caller may keep them; the reader does not
            done = set(map(id, reader.finished))
            reader.log.channels[:] = [c for c in reader.log.channels if id(c) not in done]
            reader.finished.clear()
