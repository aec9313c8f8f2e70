"""One log as the lake's rows: a pure function of the file, so that it runs on a Spark executor
as well as here.

    converted = convert_log(path, tags={"bench": "B12"}, ingested_at=now)
    converted.run                  # known at once: the file's XML is hashed before it is read
    for batch in converted.points: # RecordBatches in POINTS_SCHEMA, memory bounded by the batch
        ...
    converted.channels, converted.runs   # pyarrow Tables, once the points are read

The file is opened without following a link and without blocking, and refused (OSError naming
it) unless it is a regular file of the effective user; a file that is not a log, or is cut
short, raises quorxmllogger.LogFormatError ("FILE:LINE:COLUMN: reason")."""

import concurrent.futures
import datetime as _dt
import hashlib
import os
import re
import stat
import zlib

import numpy as np
import pyarrow as pa

from .tables import CHANNELS_SCHEMA, POINTS_SCHEMA, RUNS_SCHEMA

from quorxmllogger import LogFormatError, open_log

RUN_DIGITS = 16
PREFIX_KEPT = 1 << 20
HELD_BATCHES = 32
_CHUNK = 1 << 20
_NUMBER = re.compile(r"\s*[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?\s*\Z")


def open_checked(path):
    """The file, opened for reading only if it is a regular file of the effective user: checked
    on the open descriptor, which neither follows a link nor waits on a FIFO."""
    name = os.fsdecode(path)
    flags = os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_CLOEXEC", 0)
    try:
        fd = os.open(path, flags)
    except OSError as e:
        if os.path.islink(path):
            raise OSError(f"{name}: a link, not followed") from None
        raise OSError(f"{name}: {e.strerror}") from None
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise OSError(f"{name}: not a regular file")
        if hasattr(os, "geteuid") and st.st_uid != os.geteuid():
            raise OSError(f"{name}: not a file of this user (owner uid {st.st_uid})")
        if hasattr(os, "set_blocking"):
            os.set_blocking(fd, True)
        f = os.fdopen(fd, "rb", buffering=0, closefd=True)
        f.name = name  # the reader's messages name the file
        return f, st.st_size
    except BaseException:
        os.close(fd)
        raise


def xml_sha256(fd: int) -> str:
    """The SHA-256 of the file's XML (unpacked where it is gzip), read with pread: the file's
    offset, which the reader moves, is not touched."""
    digest = hashlib.sha256()
    at = 0

    def read():
        nonlocal at
        data = os.pread(fd, _CHUNK, at)
        at += len(data)
        return data

    data = read()
    if data[:2] == b"\x1f\x8b":
        unpack = zlib.decompressobj(16 + zlib.MAX_WBITS)
        while data:
            while data:
                digest.update(unpack.decompress(data, _CHUNK))
                data = unpack.unconsumed_tail
            if unpack.eof:  # a member ends; another may follow, as gzip allows
                rest = unpack.unused_data
                unpack = zlib.decompressobj(16 + zlib.MAX_WBITS)
                data = rest or read()
                continue
            data = read()
    else:
        while data:
            digest.update(data)
            data = read()
    return digest.hexdigest()


def _number(text):
    return float(text) if text is not None and _NUMBER.match(text) else None


def _bands(items, keys):
    out = []
    for item in items:
        row = dict(zip(keys, item))
        row["min"], row["max"] = _number(row["min_text"]), _number(row["max_text"])
        out.append(row)
    return out


class ConvertedLog:
    """A log read as rows; .points streams once, then .channels and .runs are known."""

    def __init__(self, path, tags, ingested_at, batch_rows):
        self.path = path
        self.name = os.fsdecode(path)
        self.tags = dict(tags or {})
        self.ingested_at = ingested_at or _dt.datetime.now(_dt.timezone.utc)
        self.batch_rows = batch_rows
        self._file, self.source_size = open_checked(path)
        # Hashed on a thread beside the reading (both release the interpreter's lock): the
        # first batches wait for it, HELD_BATCHES at most.
        self._pool = concurrent.futures.ThreadPoolExecutor(1)
        self._hashing = self._pool.submit(xml_sha256, self._file.fileno())
        self._channels = self._runs = None
        self.points = self._points()

    @property
    def hash(self):
        """The SHA-256 of the XML; None for a broken gzip (the reader says where)."""
        try:
            return self._hashing.result()
        except (zlib.error, EOFError):
            return None

    @property
    def run(self):
        return self.hash[:RUN_DIGITS] if self.hash else None

    def close(self):
        if self._file is not None:
            self._hashing.cancel()
            self._pool.shutdown(wait=True)  # the descriptor outlives its reads
            self._file.close()
            self._file = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def channels(self) -> pa.Table:
        if self._channels is None:
            raise RuntimeError("the points of a log are read before its channels")
        return self._channels

    @property
    def runs(self) -> pa.Table:
        if self._runs is None:
            raise RuntimeError("the points of a log are read before its runs row")
        return self._runs

    def _points(self):
        try:
            with open_log(self._file, batch_rows=self.batch_rows) as log:
                placed = {}  # channel -> points so far
                run_column = None
                held = []
                for batch in self._after_hash(log.batches(), held):
                    n = batch.num_rows
                    if not n:
                        continue
                    if run_column is None:
                        if self.run is None:
                            raise LogFormatError(f"{self.name}:1:0: not a gzip file")
                        run_column = pa.array([self.run] * self.batch_rows, pa.string())
                    channel = batch.column(0).to_numpy()
                    seq = np.empty(n, np.int64)
                    starts = np.flatnonzero(channel[1:] != channel[:-1]) + 1
                    for s, e in zip(np.r_[0, starts], np.r_[starts, n]):
                        c = int(channel[s])
                        base = placed.get(c, 0)
                        seq[s:e] = np.arange(base, base + e - s)
                        placed[c] = base + e - s
                    if n > len(run_column):
                        run_column = pa.array([self.run] * n, pa.string())
                    yield pa.RecordBatch.from_arrays(
                        [run_column.slice(0, n), batch.column(0), batch.column(1), batch.column(2), batch.column(3),
                         pa.array(seq)], schema=POINTS_SCHEMA)
                if log.sha256 != self.hash:
                    raise OSError(f"{self.name}: changed while it was read")
                self._finish(log)
        finally:
            self.close()

    def _after_hash(self, batches, held):
        """The batches, the first ones held until the hash is known (at most HELD_BATCHES)."""
        for batch in batches:
            if not self._hashing.done() and len(held) < HELD_BATCHES:
                held.append(batch)
                continue
            self._hashing.exception()  # waits
            yield from held
            held.clear()
            yield batch
        self._hashing.exception()
        yield from held
        held.clear()

    def _finish(self, log):
        rows = []
        for c in log.channels:
            rows.append({
                "run": self.run, "channel": c["index"], "id": str(c["id"]), "mnemonic": c["mnemo"],
                "label": c["label"], "type": c["type"], "unit": c["unit"],
                "legend": _bands(c["legend"], ("label", "min_text", "max_text")),
                "zones": _bands(c["zones"], ("id", "label", "min_text", "max_text")),
                "points": c["points"], "not_numbers": c["not_numbers"],
                "first_time": c["first_time"], "last_time": c["last_time"],
                "min_time": c["min_time"], "max_time": c["max_time"],
                "min": c["min_value"], "max": c["max_value"], "time_ordered": c["time_ordered"],
            })
        self._channels = pa.Table.from_pylist(rows, schema=CHANNELS_SCHEMA)
        header = log.header
        run = {
            "run": self.run, "hash": self.hash, "source": os.path.basename(self.name),
            "source_size": self.source_size, "xml_size": log.xml_size, "gzip": bool(log.compressed),
            "log_name": header["name"], "log_type": header["type"], "duration": str(header["duration"]),
            "channels": len(rows), "points": sum(r["points"] for r in rows),
            "ingested_at": self.ingested_at,
            # the reader keeps at most 1 MiB before <Header>: a prefix of that size may be cut
            "reproducible": bool(log.layout_exact) and len(log.prefix) < PREFIX_KEPT,
            "prefix": bytes(log.prefix), "suffix": bytes(log.suffix),
        }
        schema = RUNS_SCHEMA
        for tag, value in self.tags.items():
            run[tag] = value
            schema = schema.append(pa.field(tag, pa.string()))
        self._runs = pa.Table.from_pylist([run], schema=schema)


def convert_log(path, *, tags=None, ingested_at=None, batch_rows=65536) -> ConvertedLog:
    """The log at path as rows of the lake (see the module's text)."""
    return ConvertedLog(path, tags, ingested_at, batch_rows)
