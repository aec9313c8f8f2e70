"""compact: the left-over rows of runs never committed removed, then Delta's optimize and vacuum.

Optimize commits merged files and removes the small ones in one commit without changing a row
(dataChange false), so every snapshot holds each run's rows once. Vacuum deletes only files
that no snapshot of the last grace hours holds, and files no commit took (a killed ingest's or
optimize's) once as old: a reader of a snapshot younger than the grace never misses a file, and
a live ingest's files (written moments before its commit) are younger than any sensible grace.
A grace of 0 is for a lake nothing else uses at the time."""

import datetime as _dt
import math
import time

from deltalake import ColumnProperties, WriterProperties
from deltalake.exceptions import CommitFailedError
from deltalake.transaction import CommitProperties, Transaction

from .commit import COMMIT_RETRIES, ZSTD_LEVEL, app_id, committed_run, open_lake
from .tables import CHANNELS, POINTS, RUNS, TABLES


def writer_properties(table: str) -> WriterProperties:
    columns = None
    if table == POINTS:
        plain = lambda e: ColumnProperties(dictionary_enabled=False, encoding=e)  # noqa: E731
        columns = {"time": plain("DELTA_BINARY_PACKED"), "seq": plain("DELTA_BINARY_PACKED"),
                   "value": plain("PLAIN")}
    return WriterProperties(compression="ZSTD", compression_level=ZSTD_LEVEL, max_row_group_size=1 << 20,
                            column_properties=columns)


def _runs_of(snap, table) -> set:
    """The runs a table's snapshot holds rows of: from the statistics of a file of one run, else
    read (the run column only, by DuckDB, which streams it)."""
    runs, scan = set(), []
    for _, path, single in snap.files(table):
        if single is not None:
            runs.add(single)
        else:
            scan.append(path)
    if scan:
        import duckdb
        files = ", ".join("'" + p.replace("'", "''") + "'" for p in scan)
        con = duckdb.connect(config={"autoinstall_known_extensions": False, "autoload_known_extensions": False})
        runs.update(r[0] for r in con.execute(
            f"SELECT DISTINCT run FROM read_parquet([{files}], hive_partitioning = false)").fetchall())
    return runs


def _committed_at(dt) -> dict:
    """run -> the time (s) of the latest commit of the table that names it."""
    out = {}
    for h in dt.history():
        run = committed_run(h)
        if run and run not in out:
            out[run] = h["timestamp"] / 1000
    return out


def remove_orphans(lake, grace_hours: float, log=None) -> int:
    """Rows of runs that no runs row names, older than the grace and not being ingested here."""
    from .query import Snapshot
    snap = Snapshot(lake.root)
    committed = _runs_of(snap, RUNS)
    removed = 0
    now = time.time()
    for table in (CHANNELS, POINTS):
        stamps = _committed_at(snap.tables[table])
        for run in sorted(_runs_of(snap, table) - committed):
            if now - stamps.get(run, 0) < grace_hours * 3600:
                continue
            with lake.run_lock(run, wait=False) as held:
                if not held or lake.has_run(RUNS, run):
                    continue
                version = lake.run_version(table, run)
                props = CommitProperties(app_transactions=[Transaction(app_id(run), (version or 0) + 1)],
                                         custom_metadata={"quorxmllog_lake.removed": run},
                                         max_commit_retries=COMMIT_RETRIES)
                try:
                    predicate = "run = '" + run.replace("'", "''") + "'"
                    lake.table(table).delete(predicate, writer_properties=writer_properties(table),
                                             commit_properties=props)
                except CommitFailedError:
                    continue  # an ingest of it committed meanwhile: it stays
                removed += 1
                if log:
                    log(f"{table}: rows of run {run}, never committed, removed")
    return removed


def compact(root: str, *, target_bytes: int = 128 << 20, grace_hours: float = 24.0, log=None) -> dict:
    lake = open_lake(root)
    result = {"files_added": 0, "files_removed": 0, "vacuumed": 0}
    result["orphans"] = remove_orphans(lake, grace_hours, log)
    for table in TABLES:
        dt = lake.table(table)
        try:
            m = dt.optimize.compact(target_size=target_bytes, writer_properties=writer_properties(table),
                                    commit_properties=CommitProperties(max_commit_retries=COMMIT_RETRIES))
        except CommitFailedError as e:  # another compaction took these files first
            if log:
                log(f"{table}: optimize left to the other compaction ({e})")
            m = {}
        result["files_added"] += m.get("numFilesAdded", 0)
        result["files_removed"] += m.get("numFilesRemoved", 0)
        if log:
            log(f"{table}: {m.get('numFilesRemoved', 0)} files into {m.get('numFilesAdded', 0)}")
        # full: also the files no commit took, not only those removed from the table
        gone = lake.table(table).vacuum(retention_hours=math.ceil(grace_hours), dry_run=False,
                                        enforce_retention_duration=False, full=True,
                                        commit_properties=CommitProperties(max_commit_retries=COMMIT_RETRIES))
        result["vacuumed"] += len(gone)
    return result
