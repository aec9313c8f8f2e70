"""A log ingested here: converted, its files written, committed table by table (commit.py)."""

import datetime as _dt
import itertools

import pyarrow as pa

from .commit import CHANNELS, POINTS, RUNS, Lake, _FileWriter, partition_folder
from .convert import convert_log

BATCH_ROWS = 1 << 16


def partition_value(lake: Lake, tags: dict, ingested_at: _dt.datetime) -> str:
    if lake.partition in tags:
        return tags[lake.partition]
    return ingested_at.astimezone(_dt.timezone.utc).strftime("%Y-%m-%d")


def ingest_file(lake: Lake, path, *, tags=None, ingested_at=None, on_bytes=None) -> dict:
    """One log into the lake: {"status": "added" | "present", "run", "points", "reproducible"}.
    Raises LogFormatError or OSError, naming the file, for a file it refuses."""
    tags = dict(tags or {})
    ingested_at = ingested_at or _dt.datetime.now(_dt.timezone.utc)
    value = partition_value(lake, tags, ingested_at)
    folder = partition_folder(lake.partition, value)
    with convert_log(path, tags={k: v for k, v in tags.items() if k != lake.partition},
                     ingested_at=ingested_at, batch_rows=BATCH_ROWS) as log:
        # The first batch comes once the hash is known (the reading goes on beside it), or the
        # reader's refusal of a file that is not a log.
        first = next(log.points, None)
        run = log.run
        if run is None:
            for _ in log.points:
                pass
            raise OSError(f"{log.name}: not a log")  # the reader refuses first, with the place
        if lake.has_run(RUNS, run):
            return {"status": "present", "run": run}
        with lake.run_lock(run):
            return _ingest_locked(lake, log, run, folder, value, tags, first)


def _ingest_locked(lake, log, run, folder, value, tags, first):
    if lake.has_run(RUNS, run):
        return {"status": "present", "run": run}
    # Points already committed by an ingest of this log that went no further: read, not written.
    write_points = not lake.has_run(POINTS, run)
    writer = _FileWriter(lake.path(POINTS), POINTS, folder, lake.partition, value)
    try:
        for batch in itertools.chain([first] if first is not None else [], log.points):
            if write_points:
                writer.write(batch)
        actions = writer.finish()
        if write_points and not lake.commit_files(POINTS, run, actions):
            writer.discard()
    except BaseException:
        writer.discard()
        raise
    lake.add_tags([t for t in tags if t != lake.partition])
    for table, rows in ((CHANNELS, log.channels), (RUNS, log.runs)):
        writer = _FileWriter(lake.path(table), table, folder, lake.partition, value)
        if table == RUNS:  # the table's columns, its tags this run lacks as nulls
            schema = pa.schema([f for f in lake.arrow_schema(RUNS) if f.name != lake.partition])
            rows = pa.table([rows.column(n) if n in rows.column_names else pa.nulls(rows.num_rows, f.type)
                             for n, f in zip(schema.names, schema)], schema=schema)
            writer.schema = schema
        try:
            for batch in rows.to_batches():
                writer.write(batch)
            if not lake.commit_files(table, run, writer.finish()):
                writer.discard()
                if table == RUNS:
                    return {"status": "present", "run": run}
        except BaseException:
            writer.discard()
            raise
    runs_row = log.runs.to_pylist()[0]
    return {"status": "added", "run": run, "points": runs_row["points"],
            "reproducible": runs_row["reproducible"], "bytes": runs_row["xml_size"]}
