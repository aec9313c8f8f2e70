"""The figures of a data-log file as a person checks them, from expat (not the page's
parser): per channel the point count, time range, min and max (the file's text of the
lowest and highest number), legend and zone labels, String texts; for a file that breaks
off or is no data-log file, what was complete before it and the line of the fault.
Usage: reference.py FILE [T0:T1 ...] [@T ...] [--points]  -> JSON on stdout; T0:T1 adds
each Float channel's min and max within that time window (inclusive), and under "stats"
its count, min, max and mean there (a String channel: its count); @T adds under "at" the
value (or text) that holds at T (the last point at or before it, points ordered by time, equal
times in file order; for a Float channel none past its last number); --points lists every point's time and text under "pointTexts"."""
import json
import math
import re
import sys
import xml.parsers.expat

NUMBER = re.compile(r"\s*[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?\s*")
path = sys.argv[1]
args = sys.argv[2:]
windows = [tuple(float(x) for x in w.split(":")) for w in args if ":" in w]
times = [float(w[1:]) for w in args if w.startswith("@")]
with_points = "--points" in args

result = {"header": {}, "channels": [], "error": None, "complete": False}
stack, text = [], []
channel = entry = None


def start(name, attrs):
    global channel, entry
    parent = stack[-1] if stack else None
    if not stack and name != "ECUDataLogFile":
        result["error"] = {"line": parser.CurrentLineNumber, "root": name}
        raise StopIteration
    if name == "Channel" and len(stack) == 1:
        channel = {"id": "", "mnemo": "", "label": "", "type": "", "unit": "", "points": 0, "tMin": None,
                   "tMax": None, "min": None, "max": None, "notNumbers": 0, "legend": [], "zones": [],
                   "texts": [], "legendTimes": {}, "windows": [[None, None] for _ in windows], "_lo": None, "_hi": None,
                   "_all": []}
        result["channels"].append(channel)
    elif name in ("DiscreteValue", "SpecialZone") and channel is not None:
        entry = {}
        channel["legend" if name == "DiscreteValue" else "zones"].append(entry)
    elif name == "Point" and parent == "Points" and channel is not None:
        point(int(attrs["Timestamp"]), attrs["Value"])
    stack.append(name)
    text.clear()


def point(t, value):
    c = channel
    c["points"] += 1
    c["tMin"] = t if c["tMin"] is None else min(c["tMin"], t)
    c["tMax"] = t if c["tMax"] is None else max(c["tMax"], t)
    if with_points:
        c.setdefault("pointTexts", []).append([t, value])
    if c["type"] != "Float":
        c["_all"].append((t, value))
        c["texts"].append([t, value])
        return
    if not NUMBER.fullmatch(value):
        c["notNumbers"] += 1
        return
    v = float(value)
    c["_all"].append((t, v))
    if c["_lo"] is None or v < c["_lo"]:
        c["_lo"], c["min"] = v, value.strip()
    if c["_hi"] is None or v > c["_hi"]:
        c["_hi"], c["max"] = v, value.strip()
    # For each legend label, a time between two successive points in its interval.
    label = next((name for name, lo, hi in c.get("_intervals", []) if lo <= v < hi), None)
    previous = c.get("_previous")
    if label is not None and previous and previous[1] == label and label not in c["legendTimes"]:
        c["legendTimes"][label] = (previous[0] + t) / 2
    c["_previous"] = (t, label)
    for (a, b), w in zip(windows, c["windows"]):
        if a <= t <= b:
            w[0] = v if w[0] is None else min(w[0], v)
            w[1] = v if w[1] is None else max(w[1], v)


def end(name):
    global channel, entry
    stack.pop()
    parent = stack[-1] if stack else None
    value = "".join(text)
    if parent == "Header":
        result["header"][{"LogName": "name", "Type": "type", "Duration": "duration"}.get(name, name)] = value
    elif parent == "ChannelHeader" and name in ("Id", "Mnemo", "Label", "Type", "Unit"):
        channel[name.lower()] = value
    elif parent in ("DiscreteValue", "SpecialZone") and entry is not None:
        entry[name] = value
    elif name == "DiscreteLegend":
        channel["_intervals"] = [(e["Label"], float(e["MinVal"]), float(e["MaxVal"])) for e in channel["legend"]]
    if name == "Channel":
        channel = None


parser = xml.parsers.expat.ParserCreate("UTF-8")
parser.StartElementHandler = start
parser.EndElementHandler = end
parser.CharacterDataHandler = lambda data: text.append(data)
parser.buffer_text = True
try:
    with open(path, "rb") as raw:
        magic = raw.read(2)
        raw.seek(0)
        f = raw
        if magic == b"\x1f\x8b":  # a gzip file is read unpacked
            import gzip
            f = gzip.open(raw)
        while True:
            chunk = f.read(1 << 20)
            parser.Parse(chunk, not chunk)
            if not chunk:
                break
    result["complete"] = True
except xml.parsers.expat.ExpatError as e:
    result["error"] = {"line": e.lineno, "column": e.offset, "message": xml.parsers.expat.errors.messages[e.code]}
except StopIteration:
    pass

for c in result["channels"]:
    ordered = sorted(c["_all"], key=lambda p: p[0])  # stable: equal times keep the file's order
    c["stats"] = []
    for a, b in windows:
        lo, hi = min(a, b), max(a, b)
        inside = [v for t, v in ordered if lo <= t <= hi]
        numbers = [v for v in inside if isinstance(v, float)]
        c["stats"].append({"n": len(inside), "min": min(numbers) if numbers else None, "max": max(numbers) if numbers else None,
                           "mean": math.fsum(numbers) / len(numbers) if numbers else None})
    c["at"] = []
    for x in times:
        held = [v for t, v in ordered if t <= x]
        # A Float channel holds nothing past its last number, where no line is drawn.
        past = c["type"] == "Float" and ordered and x > ordered[-1][0]
        c["at"].append(held[-1] if held and not past else None)
    del c["_all"]
    c["legend"] = [e.get("Label", "") for e in c["legend"]]
    c["zones"] = [e.get("Label", "") for e in c["zones"]]
    for k in ("_lo", "_hi", "_intervals", "_previous"):
        c.pop(k, None)
json.dump(result, sys.stdout, ensure_ascii=False)
