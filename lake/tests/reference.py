"""The figures of each log by the Python reader, independently of the lake: JSON on stdout.
Usage: reference.py LOG..."""
import hashlib
import gzip
import json
import math
import os
import re
import sys

NUMBER = re.compile(r"[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?\Z")

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bindings", "python"))
from quorxmllogger import read_log  # noqa: E402

def red_ms(c):
    # Time spent in the channel's first zone: each stretch from a point inside it to the next point.
    zones = c.header()["zones"]
    if c.type != "Float" or not zones or c.mnemo != "N":
        return None
    low = min(float(zones[0][2]), float(zones[0][3]))
    high = max(float(zones[0][2]), float(zones[0][3]))
    order = sorted(range(len(c.times)), key=lambda i: (c.times[i], i))
    total = 0
    for a, b in zip(order, order[1:]):
        if low <= c.values[a] <= high:
            total += c.times[b] - c.times[a]
    return total


result = {}
for path in sys.argv[1:]:
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    log = read_log(path)
    channels = []
    for c in log.channels:
        # A number as the lake's reader takes one: the text alone, no spaces around it.
        numbers = [float(t) for _, t in c.points if NUMBER.match(t)] if c.type == "Float" else []
        channels.append({
            "mnemonic": c.mnemo, "label": c.label, "type": c.type, "unit": c.unit, "points": len(c.times),
            "min": min(numbers) if numbers else None, "max": max(numbers) if numbers else None,
            "sum": math.fsum(numbers) if numbers else None, "numbers": len(numbers),
            "min_time": min(c.times) if len(c.times) else None, "max_time": max(c.times) if len(c.times) else None,
            "texts": sorted(t for _, t in c.points) if c.type == "String" else None,
            "zones": [list(z) for z in c.header()["zones"]],
            "red_ms": red_ms(c),
        })
    result[os.path.basename(path)] = {"run": hashlib.sha256(data).hexdigest()[:16], "name": log.name, "type": log.type, "duration": log.duration, "channels": channels}
print(json.dumps(result))
