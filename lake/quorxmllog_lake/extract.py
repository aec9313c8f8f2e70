"""A run written back as a log in the library's layout: for a file the library wrote, its bytes."""

import os
import uuid

import numpy as np

from .layout import CHANNEL_END, LOG_END, channel_start_xml, header_xml, points_xml
from .query import connect, find_run

_FLUSH = 1 << 20


def extract_run(root, run, out) -> dict:
    con = connect(root)
    run = find_run(con, run)
    r = con.sql("SELECT * FROM runs WHERE run = $run", params={"run": run}).to_arrow_table().to_pylist()[0]
    channels = con.sql("SELECT * FROM channels WHERE run = $run ORDER BY channel",
                       params={"run": run}).to_arrow_table().to_pylist()
    points = con.sql("SELECT channel, time, value, text FROM points WHERE run = $run ORDER BY channel, seq",
                     params={"run": run}).to_arrow_reader(1 << 16)
    folder = os.path.dirname(os.path.abspath(out))
    temp = os.path.join(folder, f".tmp-{uuid.uuid4().hex}-{os.path.basename(out)}")
    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_CLOEXEC", 0), 0o644)
    try:
        with os.fdopen(fd, "wb") as f:
            pending = [bytes(r["prefix"] or b""), header_xml(r["log_name"], r["log_type"], r["duration"]).encode()]
            size = 0
            at = -1  # the channel whose points are being written

            def put(text):
                nonlocal size
                pending.append(text.encode("utf-8", "surrogatepass"))
                size += len(text)
                if size >= _FLUSH:
                    f.write(b"".join(pending))
                    pending.clear()
                    size = 0

            def up_to(channel):
                nonlocal at
                while at < channel:
                    if at >= 0:
                        put(CHANNEL_END)
                    at += 1
                    if at < len(channels):
                        put(channel_start_xml(channels[at]))

            for batch in points:
                c = batch.column(0).to_numpy()
                starts = [0, *(np.flatnonzero(c[1:] != c[:-1]) + 1).tolist(), len(c)]
                times, values, texts = (batch.column(k).to_pylist() for k in (1, 2, 3))
                for s, e in zip(starts, starts[1:]):
                    up_to(int(c[s]))
                    put(points_xml(times[s:e], values[s:e], texts[s:e]))
            up_to(len(channels))
            put(LOG_END)
            pending.append(bytes(r["suffix"] or b""))
            f.write(b"".join(pending))
            f.flush()
            os.fsync(f.fileno())
        os.replace(temp, out)
    except BaseException:
        try:
            os.unlink(temp)
        except FileNotFoundError:
            pass
        raise
    return {"run": run, "reproducible": r["reproducible"]}
