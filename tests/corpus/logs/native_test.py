"""The corpus through the one C++ reader: quorxmllog info --json (the tool) and a plain C host of
the reader library (tests/corpus_reader.c, through its exports and the Arrow C stream), on this
build or, with an emulator, on a Windows build under Wine.

Usage: native_test.py TOOL CORPUS_READER READER_LIBRARY [EMULATOR]"""

import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import log_corpus as corpus  # noqa: E402

TOOL, HOST, LIBRARY = sys.argv[1:4]
EMULATOR = [a for a in sys.argv[4:] if a]
# What info --json tells of a channel: no point of it.
INFO_KEYS = ("id", "mnemo", "label", "type", "unit", "legend", "zones", "points", "min_time", "max_time", "min", "max")


def info(name):
    run = subprocess.run(EMULATOR + [TOOL, "info", corpus.path(name), "--json"], capture_output=True, timeout=120)
    if run.returncode != 0:
        assert run.returncode == 1, (name, run.returncode, run.stderr)
        return "refused", run.stderr.decode("utf-8", "replace").strip().splitlines()[-1]
    log = json.loads(run.stdout)
    for c in log["channels"]:
        c["legend"] = [[e["label"], e["min"], e["max"]] for e in c["legend"]]
        c["zones"] = [[z["id"], z["label"], z["min"], z["max"]] for z in c["zones"]]
    return "log", log


def library(names):
    run = subprocess.run(EMULATOR + [HOST, LIBRARY] + [corpus.path(n) for n in names], capture_output=True,
                         timeout=300, check=True)
    results = {}
    for line, name in zip(run.stdout.decode("utf-8").splitlines(), names):
        got = json.loads(line)
        results[name] = ("log", got["log"]) if "log" in got else ("refused", got["refused"])
    return results


class Corpus(unittest.TestCase):
    def test_the_tool_meets_every_case(self):
        for name in corpus.cases():
            with self.subTest(file=name):
                self.assertEqual([], corpus.check(name, "tool", info(name), INFO_KEYS))

    def test_the_reader_library_meets_every_case(self):
        got = library(corpus.cases())
        for name in corpus.cases():
            with self.subTest(file=name):
                self.assertEqual([], corpus.check(name, "native", got[name]))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
