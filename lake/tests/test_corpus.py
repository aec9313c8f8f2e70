"""The log corpus (tests/corpus/logs: expected.json) through the lake: one ingest of the folder
takes every log that the reader library reads, and each comes back by extract as the summary
that expected.json names; every other file is refused with the place it names, and leaves
nothing in the tables."""

import json
import os
import sys
import unittest

sys.dont_write_bytecode = True  # nothing written into the corpus' folder
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "corpus", "logs"))
import log_corpus as corpus  # noqa: E402
from quorxmllogger import read_log  # noqa: E402

from support import lake_here, scratch, sql  # noqa: E402


class Corpus(unittest.TestCase):
    def test_the_corpus_is_ingested_or_refused_as_expected(self):
        lake = scratch("corpus-lake")
        code, out, err = lake_here("ingest", lake, corpus.HERE, "--json")
        refused = {}
        for line in err.splitlines():
            name = line[len(corpus.HERE) + 1:].split(":")[0] if line.startswith(corpus.HERE + os.sep) else None
            self.assertIsNotNone(name, line)
            self.assertNotIn(name, refused, f"{name} refused twice")
            refused[name] = line
        good = [n for n in corpus.cases() if "log" in corpus.expectation(n, "lake")]
        self.assertEqual(code, 1 if refused else 0, err)
        self.assertEqual(json.loads(out)["refused"], len(refused))
        runs = {r["source"]: r["run"] for r in sql(lake, "SELECT source, run FROM runs")}
        extracted = scratch("corpus-extracted")
        os.makedirs(extracted)
        for name in corpus.cases():
            with self.subTest(file=name):
                if name in refused:
                    self.assertEqual([], corpus.check(name, "lake", ("refused", refused[name])))
                    continue
                self.assertIn(name, good, "ingested, expected to be refused")
                # A log and its .gz hold the same XML: one run, of whichever came first.
                run = runs.get(name) or runs.get(name + ".gz") or runs[name[:-3]]
                target = os.path.join(extracted, name + ".xml")
                self.assertEqual(lake_here("extract", lake, run, "-o", target)[0], 0)
                self.assertEqual([], corpus.check(name, "lake", ("log", corpus.summary_of(read_log(target)))))
        # Nothing of a refused file: every row belongs to a run of the runs table.
        for table in ("points", "channels"):
            rows = {r["run"] for r in sql(lake, f"SELECT DISTINCT run FROM {table}")}
            self.assertLessEqual(rows, set(runs.values()), table)

if __name__ == "__main__":
    unittest.main()
