"""The log corpus (tests/corpus/logs: expected.json) through read_log, with and without its fast
way, and iter_points: every case gives the summary or the refusal that expected.json names."""

import math
import os
import sys
import unittest

sys.dont_write_bytecode = True  # nothing written into the corpus' folder
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "bindings", "python"))
sys.path.insert(0, os.path.join(ROOT, "tests", "corpus", "logs"))
import corpus  # noqa: E402
from quorxmllogger import LogFormatError, iter_points, read_log  # noqa: E402


def summary(log):
    channels = []
    for c in log.channels:
        numbers = [v for v in c.values if isinstance(v, float) and not math.isnan(v)] if c.type == "Float" else []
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


def streamed(path):
    """iter_points' points, in the shape of a summary's values and texts, by channel."""
    points = {}
    for channel, t, v in iter_points(path):
        key = "values" if channel.type == "Float" else "texts"
        if key == "texts" or (isinstance(v, float) and not math.isnan(v)):
            points.setdefault(channel.id, {"values": [], "texts": []})[key].append([t, v])
    return points


def reading(way):
    def read(path):
        try:
            return "log", way(path)
        except LogFormatError as error:
            return "refused", str(error)
    return read


class Corpus(unittest.TestCase):
    def test_read_log_meets_every_case(self):
        for fast in (True, False):
            read = reading(lambda p: summary(read_log(p, fast=fast)))
            for name in corpus.cases():
                with self.subTest(file=name, fast=fast):
                    self.assertEqual([], corpus.check(name, "python", read(corpus.path(name))))

    def test_iter_points_streams_the_same_points(self):
        for name in corpus.cases():
            expected = corpus.expectation(name, "python")
            if "log" not in expected:
                kind, said = reading(lambda p: list(iter_points(p)))(corpus.path(name))
                self.assertEqual([], corpus.check(name, "python", (kind, said)), name)
                continue
            got = streamed(corpus.path(name))
            for c in expected["log"]["channels"]:
                key = "values" if c["type"] == "Float" else "texts"
                self.assertEqual(c[key], corpus.time_sorted(got.get(c["id"], {key: []})[key]), (name, c["id"]))


if __name__ == "__main__":
    unittest.main()
