"""Writes what the Python reader reads from a final file as lines that the .NET tests write
the same way from DataLogFile: the header, each channel's header, then one line a point
(time, the value's 64 bits or nan, the text the file holds)."""

import math
import struct
import sys

from quorxmllogger import read_log


def main(source, target):
    log = read_log(source)
    with open(target, "w", encoding="utf-8", newline="\n") as out:
        out.write(f"log\t{log.name}\t{log.type}\t{log.duration}\t{len(log.channels)}\n")
        for c in log.channels:
            out.write(f"channel\t{c.id}\t{c.mnemo}\t{c.label}\t{c.type}\t{c.unit}\t{len(c.times)}\n")
            for label, low, high in c.legend:
                out.write(f"legend\t{label}\t{low}\t{high}\n")
            for zone, label, low, high in c.zones:
                out.write(f"zone\t{zone}\t{label}\t{low}\t{high}\n")
            floats = c.type == "Float"
            for i, time in enumerate(c.times):
                if floats:
                    value = c.values[i]
                    bits = "nan" if math.isnan(value) else struct.pack(">d", value).hex()
                    out.write(f"{time}\t{bits}\t{c.text(i)}\n")
                else:
                    out.write(f"{time}\t-\t{c.values[i]}\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
