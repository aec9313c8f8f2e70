"""The CSV that `quorxmllog record` reads back into the same log."""

import csv
import heapq
import itertools
import re

from ._reader import Channel, Log

_SPECIAL = re.compile(r"([\\\[\]:])")


def header_cell(channel: Channel) -> str:
    """MNEMO[unit]:Type, with a backslash before every \\ [ ] : of the mnemonic and unit
    (MNEMO:Type without a unit)."""
    cell = _SPECIAL.sub(r"\\\1", channel.mnemo)
    if channel.unit:
        cell += "[" + _SPECIAL.sub(r"\\\1", channel.unit) + "]"
    return cell + (":String" if channel.type == "String" else ":Float")


def to_csv(log: Log, destination) -> None:
    """Writes the points as the CSV that `quorxmllog record` reads back into the same
    channels and points: a time column, then one column per channel (header_cell); one row
    per time, an empty cell where a channel has no point at that time, and a further row of
    the same time where a channel has two points at one time."""
    def write(out) -> None:
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(["time"] + [header_cell(c) for c in log.channels])
        width = len(log.channels)

        def tagged(k: int, channel: Channel):
            return zip(channel.times, itertools.repeat(k), channel.iter_texts())

        merged = heapq.merge(*[tagged(k, c) for k, c in enumerate(log.channels)], key=lambda p: p[0])
        row, time = None, None
        for t, k, v in merged:
            if row is not None and (t != time or row[k + 1] != ""):
                writer.writerow(row)
                row = None
            if row is None:
                row, time = [str(t)] + [""] * width, t
            row[k + 1] = v
        if row is not None:
            writer.writerow(row)

    if hasattr(destination, "write"):
        write(destination)
    else:
        with open(destination, "w", newline="", encoding="utf-8") as out:
            write(out)

