"""The lake end to end on logs recorded with the library: its figures against the Python reader,
each engine's answers to the README's questions, extract byte for byte, the tables' types and
encodings, idempotent ingest, time travel, compaction."""

import json
import os
import unittest

import pyarrow.parquet as pq
from deltalake import DeltaTable

import engines
from support import (LOGS, check_snapshot, lake_cmd, lake_here, log_files, make_logs, reference, scratch, sql,
                     xml_of)

LAKE = None
REFERENCE = None


def setUpModule():
    global LAKE, REFERENCE
    make_logs()
    REFERENCE = reference()
    LAKE = scratch("main-lake")
    code, out, err = lake_here("ingest", LAKE, LOGS, "--tag", "bench=B12", "--json", "--jobs", "4")
    assert code == 0, err
    summary = json.loads(out)
    assert summary["added"] == len(log_files()) and not summary["refused"], summary


def near(a, b, rel=1e-6):
    return a is None and b is None or abs(a - b) <= rel * max(1.0, abs(b))


class Figures(unittest.TestCase):
    def test_every_figure_is_the_python_readers(self):
        runs = {r["source"]: r for r in sql(LAKE, "SELECT * EXCLUDE (prefix, suffix) FROM runs")}
        self.assertEqual(sorted(runs), log_files())
        for name, ref in REFERENCE.items():
            r = runs[name]
            self.assertEqual((r["run"], r["log_name"], r["log_type"], r["duration"], r["bench"]),
                             (ref["run"], ref["name"], ref["type"], str(ref["duration"]), "B12"))
            self.assertEqual(r["channels"], len(ref["channels"]))
            got = sql(LAKE, f"""SELECT c.channel, c.mnemonic, c.label, c.type, c.unit, c.points, c.zones,
                min(p.value) AS min, max(p.value) AS max, count(p.value) AS numbers, min(p.time) AS min_time,
                max(p.time) AS max_time, list_sort(list(p.text) FILTER (WHERE c.type = 'String')) AS texts
                FROM channels c LEFT JOIN points p USING (run, channel) WHERE c.run = '{r['run']}'
                GROUP BY ALL ORDER BY c.channel""")
            for c, want in zip(got, ref["channels"]):
                self.assertEqual((c["mnemonic"], c["label"], c["type"], c["unit"], c["points"]),
                                 (want["mnemonic"], want["label"], want["type"], want["unit"], want["points"]), name)
                self.assertEqual([[z["id"], z["label"], z["min_text"], z["max_text"]] for z in c["zones"]], want["zones"])
                self.assertEqual((c["min_time"], c["max_time"]), (want["min_time"], want["max_time"]))
                if c["type"] == "Float":
                    self.assertEqual(c["numbers"], want["numbers"], name)
                    for k in ("min", "max"):  # the float32 nearest the file's text
                        self.assertTrue(near(c[k], want[k]), (name, c["mnemonic"], k, c[k], want[k]))
                else:
                    self.assertEqual(c["texts"], want["texts"])

    def test_the_tables_types_and_a_points_files_encodings(self):
        types = {f.name: str(f.type) for f in pq.read_schema(_a_file("points"))}
        self.assertEqual(types, {"run": "string", "channel": "int32", "time": "int64", "value": "float",
                                 "text": "string", "seq": "int64"})
        meta = pq.ParquetFile(_a_file("points")).metadata.row_group(0)
        encodings = {meta.column(i).path_in_schema: meta.column(i).encodings for i in range(meta.num_columns)}
        self.assertNotIn("BYTE_STREAM_SPLIT", encodings["value"])  # Spark's vectorized reader refuses it
        self.assertIn("PLAIN", encodings["value"])
        self.assertIn("DELTA_BINARY_PACKED", encodings["time"])
        self.assertEqual(meta.column(0).compression, "ZSTD")
        runs = pq.read_schema(_a_file("runs"))
        self.assertEqual(str(runs.field("ingested_at").type), "timestamp[us, tz=UTC]")
        self.assertEqual(DeltaTable(os.path.join(LAKE, "points")).metadata().partition_columns, ["day"])


def _a_file(table):
    dt = DeltaTable(os.path.join(LAKE, table))
    return dt.file_uris()[0].removeprefix("file://")


class Engines(unittest.TestCase):
    def test_duckdb_polars_and_pandas_answer_the_readmes_questions_alike(self):
        answers = {"duckdb": engines.duckdb_answers(LAKE), "polars": engines.polars_answers(LAKE),
                   "pandas": engines.pandas_answers(LAKE)}
        want_red = {ref["run"]: c["red_ms"] for ref in REFERENCE.values() for c in ref["channels"]
                    if c["red_ms"] and c["red_ms"] > 2000}
        self.assertTrue(want_red)
        for engine, a in answers.items():
            self.assertEqual(a["red_ms"], want_red, engine)
            self.assertEqual(sorted(a["max_n"]), sorted(answers["duckdb"]["max_n"]), engine)
            for key in ("max_n", "t_cool"):
                self.assertEqual(sorted(a[key]), sorted(answers["duckdb"][key]), (engine, key))
                for run, x in a[key].items():
                    self.assertTrue(near(x, answers["duckdb"][key][run]), (engine, key, run))
        self.assertTrue(answers["duckdb"]["t_cool"])

    def test_each_engine_sees_each_run_once_and_whole(self):
        for counts in (engines.duckdb_counts, engines.polars_counts, engines.pyarrow_counts):
            self.assertEqual(check_snapshot(*counts(LAKE)), len(log_files()), counts.__name__)


class Extract(unittest.TestCase):
    def test_extract_gives_the_files_bytes_back(self):
        out = scratch("extract")
        os.makedirs(out)
        for r in sql(LAKE, "SELECT run, source, reproducible FROM runs"):
            self.assertTrue(r["reproducible"], r["source"])
            target = os.path.join(out, r["source"] + ".out")
            code, _, err = lake_here("extract", LAKE, r["run"][:8], "-o", target)
            self.assertEqual((code, err), (0, ""))
            with open(target, "rb") as f:
                self.assertEqual(f.read(), xml_of(r["source"]), r["source"])

    def test_a_file_in_another_layout_comes_back_in_the_librarys_and_says_so(self):
        lake, folder = scratch("lf-lake"), scratch("lf-logs")
        os.makedirs(folder)
        data = xml_of("bench_01.xml").replace(b"\r\n", b"\n")
        with open(os.path.join(folder, "lf.xml"), "wb") as f:
            f.write(data)
        self.assertEqual(lake_here("ingest", lake, folder)[0], 0)
        (r,) = sql(lake, "SELECT run, reproducible FROM runs")
        self.assertFalse(r["reproducible"])
        code, _, err = lake_here("extract", lake, r["run"], "-o", os.path.join(folder, "out.xml"))
        self.assertEqual(code, 0)
        self.assertIn("not the same bytes", err)
        with open(os.path.join(folder, "out.xml"), "rb") as f:
            back = f.read()
        head = data.index(b"<Header>")
        self.assertEqual(back[:head], data[:head])
        end = data.rindex(b"</ECUDataLogFile>") + len(b"</ECUDataLogFile>")
        self.assertEqual(back[head:], data[head:end].replace(b"\n", b"\r\n") + data[end:])


class Lifecycle(unittest.TestCase):
    def test_ingest_again_changes_nothing_and_tags_a_new_column(self):
        lake = scratch("again-lake")
        self.assertEqual(lake_here("ingest", lake, os.path.join(LOGS, "bench_00.xml"), "--tag", "bench=B12")[0], 0)
        versions = [DeltaTable(os.path.join(lake, t)).version() for t in ("points", "channels", "runs")]
        code, out, _ = lake_here("ingest", lake, os.path.join(LOGS, "bench_00.xml"), "--tag", "bench=B13", "--json")
        self.assertEqual((code, json.loads(out)["present"]), (0, 1))
        self.assertEqual([DeltaTable(os.path.join(lake, t)).version() for t in ("points", "channels", "runs")], versions)
        code, _, _ = lake_here("ingest", lake, os.path.join(LOGS, "bench_01.xml"), "--tag", "rig=R2")
        self.assertEqual(code, 0)
        self.assertEqual(sql(lake, "SELECT bench, rig FROM runs ORDER BY source"),
                         [{"bench": "B12", "rig": None}, {"bench": None, "rig": "R2"}])

    def test_as_of_a_version_or_a_time_reads_that_snapshot(self):
        lake = scratch("asof-lake")
        for name in ("bench_00.xml", "bench_01.xml", "bench_02.xml"):
            self.assertEqual(lake_here("ingest", lake, os.path.join(LOGS, name))[0], 0)
        import datetime
        when = datetime.datetime.now(datetime.timezone.utc).isoformat()
        self.assertEqual(sql(lake, "SELECT count(*) AS n FROM points", "--as-of", "1"),
                         [{"n": REFERENCE_POINTS("bench_00.xml")}])
        self.assertEqual(sql(lake, "SELECT count(*) AS n FROM runs", "--as-of", "2")[0]["n"], 2)
        self.assertEqual(sql(lake, "SELECT count(*) AS n FROM runs", "--as-of", "2000-01-01T00:00:00")[0]["n"], 0)
        self.assertEqual(sql(lake, "SELECT count(*) AS n FROM runs", "--as-of", when)[0]["n"], 3)
        code, _, _ = lake_here("sql", lake, "SELECT 1", "--as-of", "yesterday")
        self.assertEqual(code, 1)

    def test_compact_merges_keeps_every_run_once_and_vacuums(self):
        lake = scratch("compact-lake")
        self.assertEqual(lake_here("ingest", lake, LOGS, "--jobs", "3")[0], 0)
        before = engines.duckdb_counts(lake)
        self.assertEqual(lake_here("compact", lake, "--grace-hours", "0")[0], 0)
        self.assertEqual(engines.duckdb_counts(lake)[1:], before[1:])
        self.assertEqual(sorted(engines.duckdb_counts(lake)[0]), sorted(before[0]))
        for table in ("points", "channels", "runs"):
            dt = DeltaTable(os.path.join(lake, table))
            self.assertEqual(len(dt.file_uris()), 1, table)
            on_disk = [n for _, _, ns in os.walk(os.path.join(lake, table)) for n in ns if n.endswith(".parquet")
                       and not n.startswith("0")]
            self.assertEqual(len(on_disk), 1, (table, on_disk))
        r = sql(lake, "SELECT run, source FROM runs WHERE source = 'odd.xml'")[0]
        target = os.path.join(scratch("compact-out"))
        os.makedirs(target)
        self.assertEqual(lake_here("extract", lake, r["run"], "-o", os.path.join(target, "odd.xml"))[0], 0)
        with open(os.path.join(target, "odd.xml"), "rb") as f:
            self.assertEqual(f.read(), xml_of("odd.xml"))


def REFERENCE_POINTS(name):
    return sum(c["points"] for c in REFERENCE[name]["channels"])


class Command(unittest.TestCase):
    def test_help_usage_and_exit_statuses(self):
        for command in ("ingest", "sql", "runs", "channels", "compact", "extract"):
            code, out, _ = lake_here(command, "--help")
            self.assertEqual(code, 0)
            self.assertIn(f"quorxmllog-lake {command}", out)
        self.assertEqual(lake_here("--help")[0], 0)
        for args in ([], ["nonsense"], ["sql", LAKE], ["ingest", LAKE], ["compact", LAKE, "--grace-hours", "-1"],
                     ["sql", LAKE, "SELECT 1", "--format", "xml"], ["extract", LAKE, "abc"],
                     ["ingest", LAKE, LOGS, "--tag", "run=x"], ["ingest", LAKE, LOGS, "--partition-by", "bench"]):
            self.assertEqual(lake_here(*args)[0], 2, args)
        self.assertEqual(lake_here("sql", LAKE, "SELECT nope FROM runs")[0], 1)

    def test_the_installed_command_and_its_formats(self):
        code, out, err = lake_cmd("runs", LAKE, "--format", "csv")
        self.assertEqual(code, 0, err)
        import csv
        import io
        self.assertEqual(len(list(csv.reader(io.StringIO(out)))), 1 + len(log_files()))
        code, out, _ = lake_cmd("channels", LAKE, REFERENCE["odd.xml"]["run"][:6])
        self.assertEqual(code, 0)
        self.assertIn("F&<>", out)
        self.assertIn("tab\\x09here", out)  # controls shown escaped in a table


if __name__ == "__main__":
    unittest.main()
