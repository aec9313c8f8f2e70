"""A stand-in for quorxmllogger.open_log over the Python reader, until the native one lands."""

import contextlib
import gzip
import hashlib
import io
import math
import xml.parsers.expat

import numpy as np
import pyarrow as pa
import quorxmllogger

from .layout import CHANNEL_END, LOG_END, channel_start_xml, header_xml

_SCHEMA = pa.schema([pa.field("channel", pa.int32(), False), pa.field("time", pa.int64(), False),
                     ("value", pa.float32()), ("text", pa.string())])


class LogFormatError(ValueError):
    pass


class _Log:
    def __init__(self, f, batch_rows):
        data = f.read()
        self.compressed = data[:2] == b"\x1f\x8b"
        if self.compressed:
            data = gzip.decompress(data)
        self.xml_size = len(data)
        self.sha256 = hashlib.sha256(data).hexdigest()
        try:
            self._log = quorxmllogger.read_log(io.BytesIO(data))
        except xml.parsers.expat.ExpatError as e:
            raise LogFormatError(str(e).replace("<stream>", str(getattr(f, "name", "<stream>")))) from None
        head = data.find(b"<Header>")
        end = data.rfind(b"</ECUDataLogFile>")
        self.prefix = data[:head][: 1 << 20]
        self.suffix = data[end + len(LOG_END):]
        log = self._log
        self.header = {"name": log.name, "type": log.type, "duration": str(log.duration)}
        self.batch_rows = batch_rows
        self.channels = []
        built = [header_xml(log.name, log.type, str(log.duration))]
        self._columns = []
        for i, c in enumerate(log.channels):
            times = np.array(c.times, np.int64)
            texts = list(c.iter_texts())
            if c.type == "Float":
                values = np.array(c.values, np.float32)
                keep = [None if t == "%f" % float(v) else t for v, t in zip(values, texts)]
                value = pa.array(values, pa.float32(), mask=np.isnan(np.array(c.values, float)))
            else:
                keep = texts
                value = pa.nulls(len(texts), pa.float32())
            self._columns.append((i, times, value, pa.array(keep, pa.string())))
            numbers = [float(v) for v in value.to_pylist() if v is not None]
            n = len(times)
            header = c.header()
            self.channels.append({
                "index": i, "id": str(c.id), "mnemo": c.mnemo, "label": c.label, "type": c.type, "unit": c.unit,
                "legend": [tuple(x) for x in header["legend"]], "zones": [tuple(x) for x in header["zones"]],
                "points": n, "first_time": int(times[0]) if n else None, "last_time": int(times[-1]) if n else None,
                "min_time": int(times.min()) if n else None, "max_time": int(times.max()) if n else None,
                "min_value": min(numbers) if numbers else None, "max_value": max(numbers) if numbers else None,
                "not_numbers": (n - len(numbers)) if c.type == "Float" else 0,
                "time_ordered": bool(n < 2 or (np.diff(times) >= 0).all()),
            })
            d = {"id": str(c.id), "mnemonic": c.mnemo, "label": c.label, "type": c.type, "unit": c.unit,
                 "legend": [dict(zip(("label", "min_text", "max_text"), x)) for x in header["legend"]],
                 "zones": [dict(zip(("id", "label", "min_text", "max_text"), x)) for x in header["zones"]]}
            built.append(channel_start_xml(d))
            from .layout import points_xml
            built.append(points_xml(times.tolist(), value.to_pylist(), pa.array(keep, pa.string()).to_pylist()))
            built.append(CHANNEL_END)
        built.append(LOG_END)
        self.layout_exact = "".join(built).encode("utf-8") == data[head:end + len(LOG_END)]

    def batches(self):
        for i, times, value, text in self._columns:
            for s in range(0, len(times), self.batch_rows):
                e = min(len(times), s + self.batch_rows)
                yield pa.RecordBatch.from_arrays([pa.array(np.full(e - s, i, np.int32)), pa.array(times[s:e]),
                                                  value.slice(s, e - s), text.slice(s, e - s)], schema=_SCHEMA)


@contextlib.contextmanager
def open_log(f, batch_rows=65536):
    yield _Log(f, batch_rows)
