"""The log corpus as the Python runners see it: the cases of expected.json, what one reader must
give for each (its own difference, where expected.json names one, in place of the common
expectation), and the comparison of what it gave. JavaScript (viewer/test/corpus.test.mjs) and
.NET (bindings/dotnet/tests/CorpusTests.cs) read the same file the same way.

A reader's result is either ("log", summary) or ("refused", message); a summary is
{"name", "type", "duration", "channels": [{"id", "mnemo", "label", "type", "unit", "legend",
"zones", "points", "min_time", "max_time", "min", "max", "not_numbers", "values", "texts"}]},
holding the channel keys that reader can give (KEYS: all of them)."""

import json
import math
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
KEYS = ("id", "mnemo", "label", "type", "unit", "legend", "zones", "points", "min_time", "max_time", "min", "max",
        "not_numbers", "values", "texts")
# Readers through the native reader library meet its differences unless they have their own.
FALLBACK = {"python": "native", "lake": "native"}

with open(os.path.join(HERE, "expected.json"), encoding="utf-8") as _f:
    EXPECTED = json.load(_f)


def path(name):
    return os.path.join(HERE, name)


def cases():
    """The names of the corpus' files, in the order expected.json lists them."""
    return list(EXPECTED["cases"])


def expectation(name, reader):
    """What reader must give for the file name: {"log": summary} or {"refused": "LINE:COLUMN" or
    None, "reason": key}, and "why" where it differs from the others."""
    case = EXPECTED["cases"][name]
    differs = case.get("differs", {})
    own = differs.get(reader, differs.get(FALLBACK.get(reader, ""), None))
    if own is None:
        return case
    merged = {k: v for k, v in case.items() if k not in ("log", "refused", "reason", "differs")}
    if "log" in own or "refused" in own:
        merged.update(own)
    else:
        merged.update({k: v for k, v in case.items() if k in ("log", "refused", "reason")}, **own)
    return merged


def _same_number(expected, got):
    if expected is None or got is None:
        return expected is got
    if math.isinf(expected) or math.isinf(got):
        return expected == got
    # float32 readers: within a float's precision of the text's number
    return abs(expected - got) <= 1e-6 * max(1.0, abs(expected))


def _compare_channel(what, expected, got, keys, problems):
    for key in keys:
        if key not in expected:
            continue
        if key not in got:
            problems.append(f"{what}: no {key}")
            continue
        e, g = expected[key], got[key]
        if key in ("values", "texts"):
            g = time_sorted(g)
        if key in ("min", "max"):
            ok = _same_number(e, g)
        elif key == "values":
            ok = len(e) == len(g) and all(a[0] == b[0] and _same_number(a[1], b[1]) for a, b in zip(e, g))
        else:
            ok = e == g
        if not ok:
            problems.append(f"{what}: {key} {g!r}, expected {e!r}")


def check(name, reader, result, keys=KEYS):
    """The problems of reader's result for the file name: [] when it meets its expectation."""
    expected = expectation(name, reader)
    kind, value = result
    if expected.get("reads"):
        return [f"{name}: refused ({value}), expected to be read"] if kind != "log" else []
    if "log" in expected:
        if kind != "log":
            return [f"{name}: refused ({value}), expected to be read"]
        problems = []
        want = expected["log"]
        for key in ("name", "type", "duration"):
            if value.get(key) != want[key]:
                problems.append(f"{name}: {key} {value.get(key)!r}, expected {want[key]!r}")
        if len(value["channels"]) != len(want["channels"]):
            return problems + [f"{name}: {len(value['channels'])} channels, expected {len(want['channels'])}"]
        for i, (e, g) in enumerate(zip(want["channels"], value["channels"])):
            _compare_channel(f"{name}, channel {i}", e, g, keys, problems)
        return problems
    if kind != "refused":
        return [f"{name}: read, expected to be refused ({expected.get('reason')})"]
    problems = []
    place = expected.get("refused")
    how = EXPECTED["places"].get(FALLBACK.get(reader, reader), "exact")
    if place is not None and how != "none":
        wanted = f"{name}:{place.split(':')[0]}:" if how == "line" else f"{name}:{place}: "
        if wanted not in value:
            problems.append(f"{name}: refused with {value!r}, expected at {place}")
    pattern = EXPECTED["reasons"].get(expected.get("reason"), {}).get(FALLBACK.get(reader, reader))
    if pattern and not re.search(pattern, value):
        problems.append(f"{name}: refused with {value!r}, expected {expected['reason']} ({pattern})")
    return problems


def time_sorted(pairs):
    """Points as every reader lists them: by time, in file order where times are equal."""
    return sorted(pairs, key=lambda p: p[0])


def summary_of(log):
    """The summary of a Log that quorxmllogger.read_log gives."""
    channels = []
    for c in log.channels:
        numbers = [v for v in c.values if not math.isnan(v)] if c.type == "Float" else []
        s = {"id": c.id, "mnemo": c.mnemo, "label": c.label, "type": c.type, "unit": c.unit,
             "legend": [list(e) for e in c.legend], "zones": [list(z) for z in c.zones], "points": len(c.times),
             "min_time": min(c.times) if len(c.times) else None, "max_time": max(c.times) if len(c.times) else None,
             "min": min(numbers) if numbers else None, "max": max(numbers) if numbers else None}
        if c.type == "Float":
            s["not_numbers"] = len(c.values) - len(numbers)
            s["values"] = [[t, v] for t, v in zip(c.times, c.values) if not math.isnan(v)]
        else:
            s["texts"] = [[t, v] for t, v in zip(c.times, c.values)]
        channels.append(s)
    return {"name": log.name, "type": log.type, "duration": log.duration, "channels": channels}
