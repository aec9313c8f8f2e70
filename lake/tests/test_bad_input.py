"""Bad input: each refused by name, the other files still ingested, exit 1 (files outside the
format are cases of tests/corpus/logs); a lake that is not ours, and a partition key other than
the lake's, refused before anything is written."""

import json
import os
import shutil
import unittest

from deltalake import DeltaTable

from support import LOGS, lake_cmd, lake_here, make_logs, scratch, sql, xml_of


def setUpModule():
    make_logs()


def write(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


class Refusals(unittest.TestCase):
    def test_a_mixed_folder_refuses_each_bad_file_and_ingests_the_others(self):
        lake, folder = scratch("bad-lake"), scratch("bad-logs")
        os.makedirs(os.path.join(folder, "sub"))
        shutil.copy(os.path.join(LOGS, "bench_00.xml"), os.path.join(folder, "good.xml"))
        shutil.copy(os.path.join(LOGS, "packed.xml.gz"), os.path.join(folder, "sub", "good.xml.gz"))
        write(folder, "notes.txt", b"not a log, not named as one: left alone")
        os.symlink(os.path.join(LOGS, "bench_02.xml"), os.path.join(folder, "link.xml"))
        os.mkfifo(os.path.join(folder, "fifo.xml"))
        # Files outside the format are refused with their place: cases of tests/corpus/logs.
        expected = {"link.xml", "fifo.xml"}
        if os.geteuid() == 0:
            theirs = write(folder, "theirs.xml", xml_of("bench_03.xml"))
            os.chown(theirs, 65534, 65534)
            expected.add("theirs.xml")
        code, out, err = lake_cmd("ingest", lake, folder, "--json", timeout=120)  # a FIFO must not block it
        self.assertEqual(code, 1, err)
        summary = json.loads(out)
        self.assertEqual((summary["added"], summary["refused"]), (2, len(expected)))
        lines = err.strip().splitlines()
        self.assertEqual(len(lines), len(expected), err)
        for name in expected:
            self.assertEqual(len([x for x in lines if x.startswith(os.path.join(folder, name) + ":")]), 1, name)
        place = lambda name: [x for x in lines if x.startswith(os.path.join(folder, name) + ":")][0]  # noqa: E731
        self.assertIn("link", place("link.xml"))
        self.assertIn("regular", place("fifo.xml"))
        if "theirs.xml" in expected:
            self.assertIn("not a file of this user", place("theirs.xml"))
        self.assertEqual(sorted(r["source"] for r in sql(lake, "SELECT source FROM runs")), ["good.xml", "good.xml.gz"])
        # nothing of a refused file anywhere: the tables hold the two runs' rows only
        self.assertEqual({r["run"] for r in sql(lake, "SELECT DISTINCT run FROM points")},
                         {r["run"] for r in sql(lake, "SELECT run FROM runs")})
        points = DeltaTable(os.path.join(lake, "points")).to_pyarrow_table(columns=["run"])
        self.assertEqual(len(set(points.column("run").to_pylist())), 2)

    def test_a_lake_that_is_not_ours_is_refused_and_left_as_it_was(self):
        for setup in ("a file", "other folder", "foreign delta", "old layout"):
            lake = scratch("foreign-" + setup.replace(" ", "-"))
            os.makedirs(lake)
            if setup == "a file":
                write(lake, "README", b"mine")
            elif setup == "other folder":
                os.makedirs(os.path.join(lake, "photos"))
            elif setup == "foreign delta":
                import pyarrow as pa
                DeltaTable.create(os.path.join(lake, "points"), pa.schema([("x", pa.int32())]))
            else:
                os.makedirs(os.path.join(lake, "points", "day=2026-01-01"))
            before = sorted(os.walk(lake))
            for args in (("ingest", lake, os.path.join(LOGS, "bench_00.xml")), ("runs", lake),
                         ("compact", lake), ("sql", lake, "SELECT 1")):
                code, _, err = lake_here(*args)
                self.assertEqual(code, 1, (setup, args))
                self.assertIn("not a lake of quorxmllog-lake", err)
            self.assertEqual(sorted(os.walk(lake)), before, setup)
        code, _, err = lake_here("runs", scratch("no-such-lake"))
        self.assertEqual(code, 1)
        self.assertIn("no such lake", err)

    def test_a_partition_key_other_than_the_lakes_is_refused_before_anything_is_written(self):
        lake = scratch("key-lake")
        self.assertEqual(lake_here("ingest", lake, os.path.join(LOGS, "bench_00.xml"), "--tag", "bench=B12")[0], 0)
        versions = [DeltaTable(os.path.join(lake, t)).version() for t in ("points", "channels", "runs")]
        code, _, err = lake_here("ingest", lake, os.path.join(LOGS, "bench_01.xml"), "--tag", "bench=B12",
                                 "--partition-by", "bench")
        self.assertEqual(code, 1)
        self.assertIn("partitioned by day, not bench", err)
        self.assertEqual([DeltaTable(os.path.join(lake, t)).version() for t in ("points", "channels", "runs")], versions)
        self.assertEqual(len(sql(lake, "SELECT * FROM runs")), 1)
        # a lake partitioned by a tag: every ingest gives its value
        other = scratch("bench-lake")
        self.assertEqual(lake_here("ingest", other, os.path.join(LOGS, "bench_00.xml"), "--tag", "bench=B 12",
                                   "--partition-by", "bench")[0], 0)
        self.assertEqual(lake_here("ingest", other, os.path.join(LOGS, "bench_01.xml"), "--tag", "bench=B13")[0], 0)
        code, _, err = lake_here("ingest", other, os.path.join(LOGS, "bench_02.xml"))
        self.assertEqual(code, 1)
        self.assertIn("--tag bench=VALUE is needed", err)
        self.assertEqual(sql(other, "SELECT bench, count(*) AS n FROM points GROUP BY bench ORDER BY bench"),
                         sql(other, "SELECT bench, points AS n FROM runs ORDER BY bench"))
        self.assertEqual(DeltaTable(os.path.join(other, "points")).metadata().partition_columns, ["bench"])


if __name__ == "__main__":
    unittest.main()
