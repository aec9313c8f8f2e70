"""The lake on a real Spark cluster (spark_cluster.py: a master and two workers on loopback), and
through Trino when its server can be had (trino_server.py): the README's questions give the
answers of the lake's own `sql` (DuckDB), also while a local ingest runs beside, and an ingest
on Spark leaves the tables a local ingest leaves.

Environment: QXL_TEST_WORK (a scratch folder), QXL_LIBRARY (the recording library, to make the
logs), QXL_CACHE (kept between runs: the Ivy cache, Trino's server). Exit 77 (a skip) when Java,
pyspark or Maven Central cannot be had; QXL_TRINO=0 leaves Trino out.
"""
import io
import json
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import engines  # noqa: E402
import spark_cluster  # noqa: E402
import trino_server  # noqa: E402

WORK = os.environ.get("QXL_TEST_WORK") or tempfile.mkdtemp(prefix="qxl-spark-test-")
CACHE = os.environ.get("QXL_CACHE") or os.path.join(WORK, "cache")
CLUSTER = None
SPARK = None
UNAVAILABLE = None
LOGS = os.path.join(WORK, "logs")
MORE_LOGS = os.path.join(WORK, "more-logs")
TAGS = {"bench": "B12"}


def _make_logs(out, runs):
    script = next(p for p in (os.path.join(HERE, "make_logs.py"),
                              os.path.join(HERE, "..", "test", "make_logs.py")) if os.path.exists(p))
    os.makedirs(out, exist_ok=True)
    env = dict(os.environ)
    if os.environ.get("QXL_LIBRARY"):
        env["QUORXMLLOGGER_LIBRARY"] = os.environ["QXL_LIBRARY"]
    subprocess.run([sys.executable, script, out, str(runs)], check=True, env=env)


def setUpModule():
    global CLUSTER, SPARK, UNAVAILABLE
    started = time.monotonic()
    shutil.rmtree(LOGS, ignore_errors=True)
    _make_logs(LOGS, 12)  # runs 8 and later go past N's red zone
    _make_logs(MORE_LOGS, 40)  # for the ingest beside the queries (the first 12 are LOGS again)
    # Each driver takes two of the four cores, one on each worker: the test's own session and
    # the command's driver run at once (a worker's 2 GB holds an executor of each).
    CLUSTER = spark_cluster.SparkCluster(os.path.join(CACHE, "ivy"), app_cores=2, root=WORK)
    try:
        CLUSTER.start()
        os.environ.update(CLUSTER.env())  # the ingest's own driver finds the cluster's settings
        SPARK = CLUSTER.session()
        # Spark reads the lake with its defaults: the vectorized Parquet reader (which refuses
        # some encodings, BYTE_STREAM_SPLIT among them) is on.
        assert SPARK.conf.get("spark.sql.parquet.enableVectorizedReader") == "true"
        print(f"    logs made, cluster and session started: {time.monotonic() - started:.1f} s", flush=True)
    except spark_cluster.Unavailable as e:
        CLUSTER.stop()
        UNAVAILABLE = str(e)
        raise unittest.SkipTest(UNAVAILABLE)
    except BaseException:
        CLUSTER.stop()
        raise


def tearDownModule():
    global SPARK, CLUSTER
    if SPARK is not None:
        SPARK.stop()
        SPARK = None
    if CLUSTER is not None:
        CLUSTER.stop()
        CLUSTER = None


def local_ingest(lake, paths):
    from quorxmllog_lake.commit import open_lake
    from quorxmllog_lake.ingest import ingest_file

    target = open_lake(lake, create=True)
    results = []
    for path in paths:
        try:
            results.append(ingest_file(target, path, tags=TAGS))
        except (ValueError, OSError) as e:
            results.append({"status": "refused", "error": str(e)})
    return results


def ingest_one(target, path):
    from quorxmllog_lake.ingest import ingest_file

    return ingest_file(target, path, tags=TAGS)


def run_of(path):
    from quorxmllog_lake.convert import convert_log

    with convert_log(path) as log:
        return log.run


def delta_table(lake, name):
    from deltalake import DeltaTable

    return DeltaTable(os.path.join(lake, name))


def log_files(folder):
    return [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if n.endswith((".xml", ".xml.gz"))]


def duckdb_rows(lake, sql):
    """The lake's own answer: `quorxmllog-lake sql LAKE SQL --format json`."""
    proc = subprocess.run([sys.executable, "-m", "quorxmllog_lake.cli", "sql", lake, sql, "--format", "json"],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        raise AssertionError(f"quorxmllog-lake sql failed ({proc.returncode}): {proc.stderr}")
    return json.loads(proc.stdout)


def normal(rows):
    """Rows as sorted tuples, numbers rounded alike (engines sum floats in other orders)."""
    def cell(v):
        if isinstance(v, float):  # 6 digits: a REAL's maximum is a float32 however printed
            return None if math.isnan(v) else float(f"{v:.6g}")
        if hasattr(v, "isoformat"):
            return v.isoformat()
        return v
    return sorted(tuple(cell(v) for v in (r.values() if isinstance(r, dict) else r)) for r in rows)


# The README's questions (engines.py holds them as DuckDB, the lake's sql, asks them, and each
# engine's form).
QUESTIONS = {
    "N's maximum per run": engines.MAX_N,
    "runs with N in its red zone over 2 s": engines.RED,
    "mean T_cool over each run's last 10 s, bench B12, this month": engines.T_COOL,
    "points and texts per run": "SELECT run, count(*) AS n, count(text) AS texts, sum(time) AS times, "
                                "sum(seq) AS seqs FROM points GROUP BY run",
}

# Each run once, and whole: as many points as its runs row says (the check while ingests run).
WHOLE = ("WITH p AS (SELECT run, count(*) AS n FROM points GROUP BY run), "
         "c AS (SELECT run, count(*) AS n FROM channels GROUP BY run) "
         "SELECT r.run, r.points, coalesce(p.n, 0), r.channels, coalesce(c.n, 0) "
         "FROM runs r LEFT JOIN p USING (run) LEFT JOIN c USING (run)")


def spark_rows(lake, sql):
    from quorxmllog_lake.spark_ingest import register_views

    register_views(SPARK, lake)
    return [tuple(r) for r in SPARK.sql(sql).collect()]


class SparkReads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lake = os.path.join(WORK, "lake-local")
        shutil.rmtree(cls.lake, ignore_errors=True)
        local_ingest(cls.lake, log_files(LOGS))

    def test_questions_answer_as_duckdb(self):
        for name, duck in QUESTIONS.items():
            with self.subTest(name):
                expected = normal(duckdb_rows(self.lake, duck))
                self.assertTrue(expected, "a question the logs answer")
                self.assertEqual(normal(spark_rows(self.lake, engines.spark_sql(duck))), expected)

    def test_while_a_local_ingest_runs(self):
        lake = os.path.join(WORK, "lake-busy")
        shutil.rmtree(lake, ignore_errors=True)
        local_ingest(lake, log_files(LOGS)[:1])
        files = log_files(MORE_LOGS)
        done, first_answer = threading.Event(), threading.Event()
        failure = []

        def ingest_loop():
            first_answer.wait(120)  # Spark's first query is its slowest: the ingest starts after it
            try:
                for path in files:
                    local_ingest(lake, [path])
            except BaseException as e:  # reported by the test below
                failure.append(e)
            finally:
                done.set()

        loop = threading.Thread(target=ingest_loop)
        loop.start()
        answers, seen, sizes = 0, set(), []
        try:
            while not done.is_set() or answers == 0:
                rows = spark_rows(lake, WHOLE)
                runs = [r[0] for r in rows]
                self.assertEqual(len(runs), len(set(runs)), "a run seen twice")
                for run, points, counted, channels, channels_counted in rows:
                    self.assertEqual((counted, channels_counted), (points, channels), f"run {run} seen partly")
                self.assertTrue(seen <= set(runs), "a committed run went missing")
                seen = set(runs)
                sizes.append(len(runs))
                answers += 1
                first_answer.set()
        finally:
            first_answer.set()
            loop.join()
        self.assertFalse(failure, failure)
        final = spark_rows(lake, WHOLE)
        self.assertEqual(len(final), len({r[0] for r in final}))
        # Queries ran while the ingest did: some answer saw the lake between its first and last run.
        self.assertTrue(any(1 < n < len(final) for n in sizes), f"runs seen by the answers: {sizes}")


def table_rows(lake, name, drop=("ingested_at",)):
    from deltalake import DeltaTable

    table = DeltaTable(os.path.join(lake, name)).to_pyarrow_table()
    table = table.drop_columns([c for c in drop if c in table.column_names])
    return sorted(json.dumps(row, sort_keys=True, default=repr) for row in table.to_pylist())


class SparkIngest(unittest.TestCase):
    def test_leaves_the_tables_a_local_ingest_leaves(self):
        from quorxmllog_lake.spark_ingest import ingest

        # The odd logs (texts, time going back, extra text, recovered, gzip) and two bench runs:
        # every run costs Spark three commits.
        folder = os.path.join(WORK, "some-logs")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name in ("bench_00.xml", "bench_09.xml", "odd.xml", "recovered.xml", "packed.xml.gz"):
            shutil.copy(os.path.join(LOGS, name), folder)
        files = log_files(folder)
        local, on_spark = os.path.join(WORK, "lake-a"), os.path.join(WORK, "lake-b")
        for lake in (local, on_spark):
            shutil.rmtree(lake, ignore_errors=True)
        local_ingest(local, files)
        with open(os.path.join(WORK, "spark-ingest.out"), "w+") as out:
            summary = ingest(CLUSTER.master_url, on_spark, [folder], tags=TAGS, json=True, out=out)
            out.seek(0)
            self.assertEqual(json.loads(out.read()), summary)
        self.assertEqual(summary["refused"], 0, summary)
        self.assertEqual(summary["added"], len(files))
        for name in ("points", "channels", "runs"):
            with self.subTest(name):
                self.assertEqual(table_rows(on_spark, name), table_rows(local, name))

        # Either ingest of the same files again changes nothing, in either lake.
        versions = {name: self._version(on_spark, name) for name in ("points", "channels", "runs")}
        self.assertTrue(all(r["status"] == "present" for r in local_ingest(on_spark, files)))
        with open(os.devnull, "w") as out:
            for lake in (local, on_spark):
                again = ingest(CLUSTER.master_url, lake, [folder], tags=TAGS, out=out)
                self.assertEqual((again["added"], again["present"], again["refused"]), (0, len(files), 0))
        self.assertEqual({name: self._version(on_spark, name) for name in versions}, versions)
        self.assertEqual(table_rows(local, "points"), table_rows(on_spark, "points"))

    def test_the_command_a_bad_file_refused_the_others_ingested(self):
        """`quorxmllog-lake ingest --spark MASTER` as a user runs it, a driver of its own: the local
        ingest's exit status, refusal and summary."""
        folder = os.path.join(WORK, "mixed")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for path in log_files(LOGS)[:2]:
            shutil.copy(path, folder)
        with open(os.path.join(folder, "not-a-log.xml"), "w") as f:
            f.write("no XML here\n")
        answers = {}
        for how, spark in (("local", []), ("spark", ["--spark", CLUSTER.master_url])):
            lake = os.path.join(WORK, f"lake-mixed-{how}")
            shutil.rmtree(lake, ignore_errors=True)
            proc = subprocess.run([sys.executable, "-m", "quorxmllog_lake.cli", "ingest", lake, folder,
                                   "--tag", "bench=B12", "--json", *spark], capture_output=True, text=True)
            answers[how] = proc
            self.assertEqual(proc.returncode, 1, proc.stderr[-3000:])
        local, on_spark = (json.loads(answers[h].stdout) for h in ("local", "spark"))
        self.assertEqual((local["added"], local["refused"]), (2, 1))
        self.assertEqual(on_spark, local)
        self.assertIn(local["errors"][0] + "\n", answers["spark"].stderr)
        self.assertEqual(len(spark_rows(os.path.join(WORK, "lake-mixed-spark"), WHOLE)), 2)

    def test_the_commit_rule_of_a_local_ingest(self):
        """A run left between its commits is completed (its points not written again); one whose
        rows compact removed (odd txn version) is written under the next even version; a run
        whose lock another holds waits for it, the others go on."""
        from quorxmllog_lake import commit
        from quorxmllog_lake.compact import compact
        from quorxmllog_lake.spark_ingest import ingest

        left, removed, locked = log_files(LOGS)[:3]
        lake = os.path.join(WORK, "lake-rule")
        shutil.rmtree(lake, ignore_errors=True)
        target = commit.open_lake(lake, create=True)
        plain = target.commit_files

        def killed_after_points(table, run, actions):
            if table != "points":
                raise RuntimeError("killed between its commits")
            return plain(table, run, actions)

        target.commit_files = killed_after_points
        for path in (removed, left):
            with self.assertRaises(RuntimeError):
                ingest_one(target, path)
            if path == removed:
                compact(lake, grace_hours=0)  # its rows go, the txn takes version 1
        runs = {path: run_of(path) for path in (left, removed, locked)}
        self.assertEqual(target.run_version("points", runs[removed]), 1)
        self.assertEqual(target.run_version("points", runs[left]), 0)
        points_files = len(delta_table(lake, "points").file_uris())

        outcome = {}
        with target.run_lock(runs[locked]):
            thread = threading.Thread(target=lambda: outcome.update(ingest(
                CLUSTER.master_url, lake, [left, removed, locked], tags=TAGS, out=io.StringIO())))
            thread.start()
            deadline = time.monotonic() + 240
            while not all(target.has_run("runs", runs[p]) for p in (left, removed)):
                self.assertTrue(thread.is_alive() and time.monotonic() < deadline, outcome)
                time.sleep(0.2)
            self.assertTrue(thread.is_alive(), "the ingest waits for the locked run")
            self.assertIsNone(target.run_version("points", runs[locked]))
        thread.join(240)
        self.assertEqual((outcome["added"], outcome["refused"]), (3, 0), outcome)
        versions = {t: {p: target.run_version(t, runs[p]) for p in runs} for t in ("points", "channels", "runs")}
        self.assertEqual(versions["points"], {left: 0, removed: 2, locked: 0})
        self.assertEqual(versions["channels"], {left: 0, removed: 0, locked: 0})
        self.assertEqual(versions["runs"], {left: 0, removed: 0, locked: 0})
        # the run left between its commits kept its points' commit: two new files, not three
        self.assertEqual(len(delta_table(lake, "points").file_uris()), points_files + 2)
        reference = os.path.join(WORK, "lake-rule-local")
        shutil.rmtree(reference, ignore_errors=True)
        local_ingest(reference, [left, removed, locked])
        for name in ("points", "channels", "runs"):
            with self.subTest(name):
                self.assertEqual(table_rows(lake, name), table_rows(reference, name))

    @staticmethod
    def _version(lake, name):
        from deltalake import DeltaTable

        return DeltaTable(os.path.join(lake, name)).version()


# Trino: its Delta Lake connector reads the same tables.
@unittest.skipIf(os.environ.get("QXL_TRINO") == "0", "QXL_TRINO=0")
class TrinoReads(unittest.TestCase):
    def test_questions_answer_as_duckdb(self):
        lake = os.path.join(WORK, "lake-local")
        if not os.path.isdir(lake):
            lake = os.path.join(WORK, "lake-trino")
            shutil.rmtree(lake, ignore_errors=True)
            local_ingest(lake, log_files(LOGS))
        try:
            server = trino_server.TrinoServer(os.path.join(CACHE, "trino"), root=WORK)
        except trino_server.Unavailable as e:
            if IN_CI:
                self.fail(f"Trino unavailable under CI=true: {e}")
            self.skipTest(str(e))
        with server:
            for name in ("runs", "channels", "points"):  # the rule's order
                server.register(f"raw_{name}", os.path.join(lake, name))
            # The rule: each table's version, runs first; then the views at those versions.
            versions = {name: server.query(f'SELECT max(version) FROM "raw_{name}$history"')[1][0][0]
                        for name in ("runs", "channels", "points")}
            server.query(f"CREATE VIEW runs AS SELECT * FROM raw_runs FOR VERSION AS OF {versions['runs']}")
            for name in ("channels", "points"):
                server.query(f"CREATE VIEW {name} AS SELECT * FROM raw_{name} FOR VERSION AS OF {versions[name]} "
                             "WHERE run IN (SELECT run FROM runs)")
            for name, duck in QUESTIONS.items():
                with self.subTest(name):
                    expected = normal(duckdb_rows(lake, duck))
                    self.assertEqual(normal(server.query(engines.trino_sql(duck))[1]), expected)


# CI installs every engine: there a missing one is a failure, not a skip.
IN_CI = os.environ.get("CI") == "true"
SKIPPED = 1 if IN_CI else 77


def load_tests(loader, tests, pattern):
    """Only when run as the Spark suite (scripts/lake-spark-test.sh), not in the lake's discovery."""
    return tests if __name__ == "__main__" else unittest.TestSuite()


class _Timed(unittest.TextTestResult):
    """Each test's time in the log (the suite's time is watched in CI)."""

    def startTest(self, test):
        self._started = time.monotonic()
        super().startTest(test)

    def stopTest(self, test):
        super().stopTest(test)
        self.stream.writeln(f"    {test.id().rsplit('.', 1)[-1]}: {time.monotonic() - self._started:.1f} s")


def _interrupted(signum, frame):
    raise KeyboardInterrupt(f"signal {signum}")


def main():
    try:
        spark_cluster.java_home()
        spark_cluster.spark_home()
        spark_cluster.delta_package()
    except spark_cluster.Unavailable as e:
        print(f"Spark tests skipped: {e}")
        return SKIPPED
    # Killed (ctest's timeout, a user's kill): the cluster is still stopped and its folder removed.
    signal.signal(signal.SIGTERM, _interrupted)
    try:
        runner = unittest.TextTestRunner(verbosity=2, resultclass=_Timed)
        result = unittest.main(module=__name__, exit=False, testRunner=runner).result
    finally:
        tearDownModule()
    if UNAVAILABLE:
        print(f"Spark tests skipped: {UNAVAILABLE}")
        return SKIPPED
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
