"""Whatever runs at once and whatever is killed: every snapshot a reader takes (DuckDB, Polars,
pyarrow) holds each run once and whole, and no file it needs is gone; two commits of one run's
txn never both succeed; a killed ingest or compaction loses nothing committed and leaves
nothing any engine reads, and the next ingest or compact finishes what it left."""

import json
import multiprocessing
import os
import random
import signal
import subprocess
import sys
import time
import unittest

from deltalake import DeltaTable

import engines
from support import ENV, HERE, LOGS, WORK, check_snapshot, lake_here, log_files, make_logs, scratch, sql

BIG = os.path.join(WORK, "big-logs")


def setUpModule():
    make_logs()
    if not os.path.exists(os.path.join(BIG, ".done")) and os.environ.get("QXL_TOOL"):
        os.makedirs(BIG, exist_ok=True)
        for k in range(4):  # a few MB each: long enough to be killed inside
            subprocess.run([os.environ["QXL_TOOL"], "demo", "-o", os.path.join(BIG, f"big_{k}.xml"), "--seconds",
                            str(3000 + 100 * k)], check=True, stdout=subprocess.DEVNULL)
        open(os.path.join(BIG, ".done"), "w").close()


def command(*args):
    """The command started in a process group of its own (with its workers)."""
    return subprocess.Popen([sys.executable, "-m", "quorxmllog_lake.cli", *args], env=ENV, start_new_session=True,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def all_logs():
    files = [os.path.join(LOGS, f) for f in log_files()]
    if os.path.isdir(BIG):
        files += [os.path.join(BIG, f) for f in sorted(os.listdir(BIG)) if f.endswith(".xml")]
    return files


def commits_per_run(lake, table):
    counts = {}
    for h in DeltaTable(os.path.join(lake, table)).history():
        run = h.get("quorxmllog_lake.run")
        if run:
            counts[run] = counts.get(run, 0) + 1
    return counts


def files_on_disk(lake, table):
    root = os.path.join(lake, table)
    return {os.path.relpath(os.path.join(top, n), root) for top, dirs, names in os.walk(root)
            if "_delta_log" not in top for n in names if n.endswith(".parquet")}


def files_in_snapshot(lake, table):
    root = os.path.join(lake, table)
    return {os.path.relpath(u.removeprefix("file://"), root) for u in DeltaTable(root).file_uris()}


def _commit_racer(args):
    lake, run, start = args
    from quorxmllog_lake.commit import open_lake
    lake = open_lake(lake)
    lake.table("points")
    while time.time() < start:
        pass
    # delta-rs 1.6.6's txn check alone let two of six such commits through (1 race in 3): the
    # run's lock is what makes it one.
    with lake.run_lock(run):
        return lake.commit_files("points", run, [])


class Concurrent(unittest.TestCase):
    def test_two_commits_of_one_run_never_both_succeed(self):
        lake = scratch("race-lake")
        self.assertEqual(lake_here("ingest", lake, os.path.join(LOGS, "bench_00.xml"))[0], 0)
        for k in range(3):
            run = f"race{k:012d}"
            start = time.time() + 2
            with multiprocessing.get_context("spawn").Pool(6) as pool:
                results = pool.map(_commit_racer, [(lake, run, start)] * 6)
            self.assertEqual(results.count(True), 1, results)
            self.assertEqual(commits_per_run(lake, "points")[run], 1)

    def test_first_ingests_at_once_make_one_lake(self):
        lake = scratch("first-lake")
        names = ["bench_00.xml", "bench_01.xml", "bench_02.xml", "odd.xml"]
        writers = [command("ingest", lake, os.path.join(LOGS, n), "--tag", "bench=B12") for n in names]
        for w in writers:
            out, err = w.communicate()
            self.assertEqual(w.returncode, 0, err)
        self.assertEqual(check_snapshot(*engines.duckdb_counts(lake)), len(names))

    def test_ingests_of_the_same_and_other_logs_compactions_and_readers_at_once(self):
        lake, stop = scratch("busy-lake"), os.path.join(WORK, "busy-stop")
        if os.path.exists(stop):
            os.unlink(stop)
        self.assertEqual(lake_here("ingest", lake, os.path.join(LOGS, "odd.xml"), "--tag", "bench=B12")[0], 0)
        readers = [subprocess.Popen([sys.executable, os.path.join(HERE, "snapshot_reader.py"), lake, stop], env=ENV,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for _ in range(2)]
        files = all_logs()
        writers = [command("ingest", lake, *files, "--tag", "bench=B12", "--jobs", "2", "--json"),
                   command("ingest", lake, *reversed(files), "--tag", "bench=B12", "--jobs", "2", "--json"),
                   command("ingest", lake, *files[::2], "--tag", "bench=B12", "--jobs", "1", "--json")]
        compactions = 0
        while any(w.poll() is None for w in writers):
            c = command("compact", lake, "--target-mb", "1", "--grace-hours", "1")
            out, err = c.communicate()
            self.assertEqual(c.returncode, 0, err)
            compactions += 1
        for w in writers:
            out, err = w.communicate()
            self.assertEqual(w.returncode, 0, err)
        time.sleep(0.5)
        open(stop, "w").close()
        for r in readers:
            out, err = r.communicate(timeout=120)
            report = json.loads(out)
            self.assertEqual(report["errors"], [], err)
            self.assertTrue(all(n > 0 for n in report["checked"].values()), report)
        self.assertGreater(compactions, 0)
        # each run committed once to each table, whoever ingested it
        names = {os.path.basename(f) for f in files}
        self.assertEqual(len(sql(lake, "SELECT run FROM runs")), len(names))
        for table in ("points", "channels", "runs"):
            self.assertTrue(all(n == 1 for n in commits_per_run(lake, table).values()), table)
        for counts in (engines.duckdb_counts, engines.polars_counts, engines.pyarrow_counts):
            self.assertEqual(check_snapshot(*counts(lake)), len(names))


class Killed(unittest.TestCase):
    def test_a_killed_ingest_or_compaction_loses_nothing_and_leaves_nothing_read(self):
        lake = scratch("kill-lake")
        files = all_logs()
        self.assertEqual(lake_here("ingest", lake, files[0])[0], 0)
        rng = random.Random(29)
        committed = set()
        for k in range(10):
            victim = (command("compact", lake, "--target-mb", "1", "--grace-hours", "1") if k % 3 == 2 else
                      command("ingest", lake, *rng.sample(files, 4), "--jobs", "2"))
            time.sleep(rng.uniform(0.3, 2.5))
            os.killpg(victim.pid, signal.SIGKILL)  # the command and its workers
            victim.communicate()
            runs = {r["run"] for r in sql(lake, "SELECT run FROM runs")}
            self.assertLessEqual(committed, runs, "a committed run was lost")
            committed = runs
            for counts in (engines.duckdb_counts, engines.polars_counts, engines.pyarrow_counts):
                check_snapshot(*counts(lake))
        code, out, err = lake_here("ingest", lake, *files, "--json")
        self.assertEqual(code, 0, err)
        names = {os.path.basename(f) for f in files}
        self.assertEqual(sorted(r["source"] for r in sql(lake, "SELECT source FROM runs")), sorted(names))
        self.assertEqual(lake_here("compact", lake, "--grace-hours", "0")[0], 0)
        for counts in (engines.duckdb_counts, engines.polars_counts, engines.pyarrow_counts):
            self.assertEqual(check_snapshot(*counts(lake)), len(names))
        for table in ("points", "channels", "runs"):  # nothing left behind that no snapshot holds
            self.assertEqual(files_on_disk(lake, table), files_in_snapshot(lake, table), table)


class Interrupted(unittest.TestCase):
    def test_a_run_left_between_its_commits_is_unseen_then_completed_or_removed(self):
        from quorxmllog_lake import commit
        lake = scratch("half-lake")
        self.assertEqual(lake_here("ingest", lake, os.path.join(LOGS, "bench_00.xml"))[0], 0)
        real = commit.Lake.commit_files

        def dies_before_runs(self, table, run, actions):
            if table == "runs":
                raise KeyboardInterrupt  # as a kill would: nothing after it happens
            return real(self, table, run, actions)

        commit.Lake.commit_files = dies_before_runs
        try:
            for name in ("bench_01.xml", "bench_02.xml"):
                with self.assertRaises(KeyboardInterrupt):
                    from quorxmllog_lake.ingest import ingest_file
                    ingest_file(commit.open_lake(lake), os.path.join(LOGS, name))
        finally:
            commit.Lake.commit_files = real
        for counts in (engines.duckdb_counts, engines.polars_counts, engines.pyarrow_counts):
            self.assertEqual(check_snapshot(*counts(lake)), 1)
        points_version = DeltaTable(os.path.join(lake, "points")).version()
        # the next ingest of one completes it without writing its points again
        self.assertEqual(lake_here("ingest", lake, os.path.join(LOGS, "bench_01.xml"))[0], 0)
        self.assertEqual(DeltaTable(os.path.join(lake, "points")).version(), points_version)
        # compact removes the other's rows; ingested again afterwards, it is whole
        self.assertEqual(lake_here("compact", lake, "--grace-hours", "0")[0], 0)
        self.assertEqual(len(set(DeltaTable(os.path.join(lake, "points")).to_pyarrow_table(columns=["run"])
                                 .column("run").to_pylist())), 2)
        self.assertEqual(lake_here("ingest", lake, os.path.join(LOGS, "bench_02.xml"))[0], 0)
        for counts in (engines.duckdb_counts, engines.polars_counts, engines.pyarrow_counts):
            self.assertEqual(check_snapshot(*counts(lake)), 3)


if __name__ == "__main__":
    unittest.main()
