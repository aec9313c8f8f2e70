"""Reading a 1,000,000-point final file: seconds and bytes per point, before and after.

    python3 bindings/python/bench/reader_bench.py [--library PATH] [--points N] [--file LOG.xml]
    python3 bindings/python/bench/reader_bench.py --huge-value MIB [--library PATH]

The log (4 Float channels, recorded through the library) is made once and kept in the
system's temporary directory. "before" is the ElementTree reader the package had, kept
here as it was; "after" is read_log (and iter_points). Seconds: the best of three runs.
Bytes per point: tracemalloc, what the result holds (retained) and the most the read held
at once (peak), less what was allocated before.

--huge-value: one String point whose value is MIB mebibytes (64 by default), between two
small ones; seconds of read_log and of iter_points, and the seconds per MiB at a quarter of
that size beside them (the same for both when the reading is linear).
"""

import argparse
import math
import os
import sys
import tempfile
import time
import tracemalloc
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass, field
from typing import List, Optional, Tuple

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from quorxmllogger import Logger, iter_points, read_log  # noqa: E402


@dataclass
class OldChannel:
    id: int
    mnemo: str = ""
    label: str = ""
    type: str = "Float"
    unit: str = ""
    legend: List[Tuple[str, str, str]] = field(default_factory=list)
    zones: List[Tuple[str, str, str, str]] = field(default_factory=list)
    points: List[Tuple[int, str]] = field(default_factory=list)


@dataclass
class OldLog:
    name: str = ""
    type: str = ""
    duration: int = 0
    channels: List[OldChannel] = field(default_factory=list)


def old_read_log(path) -> OldLog:
    """The reader before: ElementTree.iterparse, a (time, text) tuple per point."""
    log = OldLog()
    stack: List[str] = []
    channel: Optional[OldChannel] = None
    entry: dict = {}
    for event, element in ElementTree.iterparse(os.fspath(path), events=("start", "end")):
        tag = element.tag
        if event == "start":
            stack.append(tag)
            if tag == "Channel":
                channel = OldChannel(id=len(log.channels))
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


def make_log(path: str, points: int, library: Optional[str]) -> None:
    channels = 4
    with Logger("Reader bench", "Measurement", duration=points // channels, library=library) as log:
        ids = [log.add_channel(f"C{i}", f"Channel {i}", "Float", "V") for i in range(channels)]
        for t in range(points // channels):
            for i, channel in enumerate(ids):
                log.add_float(channel, t * 10, 1000 * math.sin(t / 1000 + i))
        log.finalize(path + ".part")
    os.replace(path + ".part", path)


def drain(path) -> int:
    return sum(1 for _ in iter_points(path))


def measure(what, function, path, points):
    best = math.inf
    for _ in range(3):
        start = time.perf_counter()
        result = function(path)
        best = min(best, time.perf_counter() - start)
        del result
    tracemalloc.start()
    base = tracemalloc.get_traced_memory()[0]
    result = function(path)
    retained, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    del result
    print(f"{what:<28} {best:7.2f} s  {(retained - base) / points:7.1f} B/point retained  "
          f"{(peak - base) / points:7.1f} B/point peak")


def huge_value(mib: int, library: Optional[str]) -> None:
    for size in (mib // 4, mib):
        path = os.path.join(tempfile.gettempdir(), f"qxl-reader-bench-value-{size}.xml")
        if not os.path.exists(path):
            with Logger("Huge value", library=library) as log:
                channel = log.add_channel("S", channel_type="String")
                log.add_string(channel, 0, "a")
                log.add_string(channel, 1, "v" * (size << 20))
                log.add_string(channel, 2, "z")
                log.finalize(path + ".part")
            os.replace(path + ".part", path)
        for what, function in (("read_log", read_log), ("iter_points", lambda p: sum(1 for _ in iter_points(p)))):
            start = time.perf_counter()
            function(path)
            seconds = time.perf_counter() - start
            print(f"{size:4d} MiB value, {what:<12} {seconds:7.2f} s  {seconds / size:7.4f} s/MiB")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", help="the QuorXmlLogger library (default: as the package finds it)")
    parser.add_argument("--points", type=int, default=1_000_000)
    parser.add_argument("--file", help="the log to read (made when missing)")
    parser.add_argument("--huge-value", type=int, metavar="MIB", help="read one String value of MIB mebibytes")
    args = parser.parse_args()
    if args.huge_value:
        huge_value(args.huge_value, args.library)
        return
    path = args.file or os.path.join(tempfile.gettempdir(), f"qxl-reader-bench-{args.points}.xml")
    if not os.path.exists(path):
        print(f"recording {args.points} points into {path} ...", flush=True)
        make_log(path, args.points, args.library)
    points = sum(len(c.times) for c in read_log(path).channels)
    print(f"{path}: {points} points, {os.path.getsize(path) / 1e6:.1f} MB")
    measure("before (ElementTree)", old_read_log, path, points)
    measure("after: read_log", read_log, path, points)
    measure("after: read_log(fast=False)", lambda p: read_log(p, fast=False), path, points)
    measure("after: iter_points", drain, path, points)


if __name__ == "__main__":
    main()
