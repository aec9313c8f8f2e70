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
import log_corpus as corpus  # noqa: E402
from quorxmllogger import LogFormatError, iter_points, read_log  # noqa: E402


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
        self.assertTrue(issubclass(LogFormatError, ValueError))
        for fast in (True, False):
            read = reading(lambda p: corpus.summary_of(read_log(p, fast=fast)))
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
