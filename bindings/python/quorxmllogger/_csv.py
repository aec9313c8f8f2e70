"""The CSV and channel definitions that `quorxmllog record` reads back into the same log."""

import csv
import heapq
import itertools
import os
import re

from ._files import AtomicOutput, resolve_destination
from ._reader import Channel, Log

_SPECIAL = re.compile(r"([\\\[\]:])")
_EDGE_BLANKS = re.compile(r"^[ \t]+|[ \t]+$")
# A number as record reads the cells of a :Float column (its decimal point '.').
_NUMBER = re.compile(r"[+-]?(?:(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?|(?i:nan|inf|infinity))")
_TOML_ESCAPES = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\t": "\\t", "\n": "\\n", "\f": "\\f", "\r": "\\r"}


def _escaped(text: str) -> str:
    """A mnemonic or unit for a typed cell: a backslash before \\ [ ] : and before each
    blank at either end, which record would otherwise trim."""
    text = _SPECIAL.sub(r"\\\1", text)
    return _EDGE_BLANKS.sub(lambda m: "".join("\\" + c for c in m.group()), text)


def header_cell(channel: Channel) -> str:
    """MNEMO[unit]:Type, with a backslash before every \\ [ ] : of the mnemonic and unit and
    before the blanks at their ends (MNEMO:Type without a unit)."""
    cell = _escaped(channel.mnemo)
    if channel.unit:
        cell += "[" + _escaped(channel.unit) + "]"
    return cell + (":String" if channel.type == "String" else ":Float")


def channels_path(csv_path):
    """Where to_csv puts the channel definitions of a CSV: run.csv gives run.channels.toml
    (the extension, if any, replaced)."""
    path = os.fspath(csv_path)
    stem = os.path.splitext(path)[0]
    return stem + (b".channels.toml" if isinstance(path, bytes) else ".channels.toml")


def _toml(text: str) -> str:
    """A TOML basic string: quotes, backslashes and control characters escaped."""
    return '"' + "".join(_TOML_ESCAPES.get(c) or (f"\\u{ord(c):04X}" if ord(c) < 0x20 or ord(c) == 0x7F else c)
                         for c in text) + '"'


def _needs_any_text(channel: Channel) -> bool:
    """Whether a Float channel holds a text that a :Float cell cannot carry as it is: one that
    is not a number, or has blanks around it."""
    if channel.type == "String":
        return False
    return any(not _NUMBER.fullmatch(text) for text in channel.texts.values())


def write_channels(log: Log, out) -> None:
    """Writes the channel definitions of log (its header, and each channel's label, unit,
    type, legend and zones, in the order of its columns) as the TOML that
    `quorxmllog record --channels` reads."""
    out.write("# Channel definitions: quorxmllog record CSV --channels THIS_FILE -o OUT.xml\n\n")
    out.write(f"[log]\nname = {_toml(log.name)}\ntype = {_toml(log.type)}\nduration = {int(log.duration)}\n")
    for c in log.channels:
        out.write(f"\n[[channel]]\nmnemo = {_toml(c.mnemo)}\nlabel = {_toml(c.label)}\nunit = {_toml(c.unit)}\n"
                  f"type = {_toml(c.type)}\n")
        if _needs_any_text(c):
            out.write("any_text = true\n")
        if c.legend:
            out.write("legend = [\n" + "".join(
                f"  {{ label = {_toml(label)}, min = {_toml(low)}, max = {_toml(high)} }},\n"
                for label, low, high in c.legend) + "]\n")
        if c.zones:
            out.write("zones = [\n" + "".join(
                f"  {{ id = {_toml(zone)}, label = {_toml(label)}, min = {_toml(low)}, max = {_toml(high)} }},\n"
                for zone, label, low, high in c.zones) + "]\n")


def to_csv(log: Log, destination, channels=None) -> None:
    """Writes the points as the CSV that `quorxmllog record` reads back into the same
    channels and points: a time column, then one column per channel (header_cell); one row
    per time, an empty cell where a channel has no point at that time, and a further row of
    the same time where a channel has two points at one time.

    channels: where the channel definitions go (write_channels), so that
    `quorxmllog record CSV --channels DEFS` rebuilds the whole log. By default, when
    destination is a path, beside it (channels_path: run.csv gives run.channels.toml); a
    path or a text file puts them there; False writes none.

    A path is replaced whole, through a fresh file beside it renamed into place, and only
    once everything is written; a symbolic link (at each step of a chain) or a FIFO at it is
    used only as the kernel allows in a sticky directory: it is this user's, or its
    directory's owner's, or others cannot write its directory. Otherwise PermissionError,
    and neither file is written."""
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

    is_file = hasattr(destination, "write")
    if channels is None:
        channels = False if is_file else channels_path(destination)
    to_path = channels is not False and not hasattr(channels, "write")
    if to_path and not is_file and \
            os.path.abspath(os.fspath(channels)) == os.path.abspath(os.fspath(destination)):
        raise ValueError("the channel definitions would overwrite the CSV")
    # Both destinations are resolved before either is opened: a refusal writes nothing.
    for target in ([] if is_file else [destination]) + ([channels] if to_path else []):
        resolve_destination(target)
    outputs = []
    try:
        csv_out = None if is_file else AtomicOutput(destination, newline="")
        if csv_out is not None:
            outputs.append(csv_out)
        defs_out = AtomicOutput(channels, newline="\n") if to_path else None
        if defs_out is not None:
            outputs.append(defs_out)
        if csv_out is not None and defs_out is not None and csv_out.path == defs_out.path:
            raise ValueError("the channel definitions would overwrite the CSV")
        write(destination if is_file else csv_out.file)
        if channels is not False:
            write_channels(log, defs_out.file if to_path else channels)
        for out in outputs:
            out.commit()
    finally:
        for out in outputs:
            out.close()
