"""`quorxmllog-lake ingest --spark MASTER LAKE FILE|DIR...`: the ingest as a Spark job.

The logs are read on the executors, through the native reader (convert.convert_log), and
committed through Delta (delta-spark's writer) by the local ingest's rule (commit.py): each table
gets one commit per run, points, then channels, then runs, each carrying the transaction
txn(commit.app_id(run), version): 0 for a table that never held the run, the next even version
after an odd one (rows compact removed). A table whose version for the run is even holds its rows
and is skipped, so a file ingested again, locally or here, changes nothing, and an ingest killed
between two of a run's commits is completed by the next. The driver holds the run's lock
(Lake.run_lock) from its first look at the run to its runs commit, as the local ingest does:
Delta's conflict check alone is not enough. A run is visible once its `runs` row is.

Two passes: the first converts every file on the executors and brings back only the run id and
the small channels and runs tables (and the refusals); the second writes each new run's points,
converting its file again on an executor, then commits its channels and runs rows. The paths
must name the same files on the driver and on every executor (a shared file system).
"""
import datetime
import io
import json as json_module
import os
import sys
from concurrent.futures import ThreadPoolExecutor

import pyarrow as pa

APP_NAME = "quorxmllog-lake ingest"
TABLES = ("points", "channels", "runs")
BATCH_ROWS = 65536
CONFLICT_TRIES = 5
COMMITTERS = 16


def _ipc(table):
    sink = io.BytesIO()
    with pa.ipc.new_stream(sink, table.schema) as writer:
        writer.write_table(table)
    return sink.getvalue()


def _table(data):
    return pa.ipc.open_stream(data).read_all()


INSPECT_SCHEMA = "path string, run string, channels binary, runs binary, error string"


def _inspector(tags, ingested_at, known=frozenset()):
    """Executor side of the first pass: each file converted whole, its small tables kept; a file
    whose run is among the known ones (rows of the runs table) hashed only, as a local ingest
    does (channels and runs then null)."""
    def inspect(batches):
        from quorxmllog_lake.convert import convert_log

        for batch in batches:
            out = {"path": [], "run": [], "channels": [], "runs": [], "error": []}
            for path in batch.column("path").to_pylist():
                try:
                    log = convert_log(path, tags=tags, ingested_at=ingested_at, batch_rows=BATCH_ROWS)
                    with log:
                        if log.run is not None and log.run in known:
                            row = (path, log.run, None, None, None)
                        else:
                            for _ in log.points:  # the channels' figures are known once the points are read
                                pass
                            row = (path, log.run, _ipc(log.channels), _ipc(log.runs), None)
                except (ValueError, OSError) as e:  # LogFormatError is a ValueError
                    row = (path, None, None, None, str(e) or type(e).__name__)
                for key, value in zip(out, row):
                    out[key].append(value)
            yield pa.RecordBatch.from_pydict(out, schema=pa.schema([
                ("path", pa.string()), ("run", pa.string()), ("channels", pa.binary()),
                ("runs", pa.binary()), ("error", pa.string())]))
    return inspect


def _pointer(tags, ingested_at, path, run_id, schema):
    """Executor side of the second pass: one file's points, as the first pass saw them."""
    def points(batches):
        from quorxmllog_lake.convert import convert_log

        for _ in batches:
            run = convert_log(path, tags=tags, ingested_at=ingested_at, batch_rows=BATCH_ROWS)
            if run.run != run_id:
                raise RuntimeError(f"{path}: the file changed during the ingest")
            for batch in run.points:
                yield batch.cast(schema) if batch.schema != schema else batch
    return points


def _spark_session(master):
    from pyspark.sql import SparkSession

    builder = (SparkSession.builder.master(master).appName(APP_NAME)
               .config("spark.sql.extensions", "io.delta.sql.DeltaSparkSessionExtension")
               .config("spark.sql.catalog.spark_catalog",
                       "org.apache.spark.sql.delta.catalog.DeltaCatalog")
               .config("spark.sql.parquet.compression.codec", "zstd")
               .config("spark.sql.session.timeZone", "UTC"))
    try:
        from delta import configure_spark_with_delta_pip

        builder = configure_spark_with_delta_pip(builder)
    except ImportError:
        pass  # spark-submit --packages io.delta:delta-spark_2.13:... gave the Java package
    return builder.getOrCreate()


def _is_conflict(error):
    text = f"{type(error).__name__} {error}"
    return any(word in text for word in ("Concurrent", "ProtocolChanged", "MetadataChanged"))


def ingest(master, lake, paths, *, tags=None, partition_by=None, json=False, out=None, err=None):
    """Ingests the logs under PATHS into LAKE on the Spark cluster at MASTER and prints the local
    ingest's summary; returns it (a dict: added, present, refused, points, runs, errors). A LAKE
    that is not ours, or another partition key than the lake's, raises commit.LakeError before
    anything is written."""
    from .commit import open_lake
    from .ingest import partition_value
    from .run_ingest import files_under

    out = out or sys.stdout
    err = err or sys.stderr
    tags = dict(tags or {})
    target = open_lake(os.path.abspath(lake), create=True, partition=partition_by)
    key = target.partition
    if key != "day" and key not in tags:
        raise ValueError(f"{lake}: the lake is partitioned by {key}: --tag {key}=VALUE is needed")
    ingested_at = datetime.datetime.now(datetime.timezone.utc)
    value = partition_value(target, tags, ingested_at)
    row_tags = {k: v for k, v in tags.items() if k != key}
    given = {os.path.abspath(f): f for f in files_under(paths)}  # the summary names them as given

    from pyspark.sql import SparkSession

    try:  # a caller's session (active in any thread of it, or the default one) stays open
        SparkSession.active()
        own_session = False
    except Exception:  # noqa: BLE001 - pyspark's "no active or default session"
        own_session = True
    spark = _spark_session(master)
    try:
        return _ingest(spark, target, given, row_tags, ingested_at, value, json, out, err)
    finally:
        if own_session:
            spark.stop()


def _ingest(spark, target, given, row_tags, ingested_at, value, json, out, err):
    from pyspark.sql import functions as F
    from pyspark.sql.pandas.types import from_arrow_schema

    from .cli import printable
    from .commit import CHANNELS, POINTS, RUN_METADATA, RUNS, app_id
    from .tables import POINTS_SCHEMA

    files = list(given)
    results = {}  # absolute path -> the local ingest's entry for it

    def inspect(paths, known=frozenset()):
        if not paths:
            return []
        df = spark.createDataFrame([(p,) for p in paths], "path string").repartition(len(paths))
        return df.mapInArrow(_inspector(row_tags, ingested_at, known), INSPECT_SCHEMA).collect()

    # The runs the lake has rows of: a hint that spares reading those files (has_run decides).
    known = frozenset(target.table(RUNS).to_pyarrow_table(columns=["run"]).column("run").to_pylist())
    rows = inspect(files, known)
    unread = [r["path"] for r in rows if r["error"] is None and r["channels"] is None
              and not target.has_run(RUNS, r["run"])]
    rows = [r for r in rows if r["path"] not in unread] + inspect(unread)
    runs = {}
    for row in sorted(rows, key=lambda r: r["path"]):
        if row["error"] is not None:
            results[row["path"]] = dict(file=given[row["path"]], error=row["error"])
        elif row["run"] in runs or target.has_run(RUNS, row["run"]):
            results[row["path"]] = dict(file=given[row["path"]], run=row["run"], status="present")
        else:
            runs[row["run"]] = (row["path"], _table(row["channels"]), _table(row["runs"]))
    key = target.partition
    if runs:
        target.add_tags([t for t in row_tags if t != key])

    def write(table, df, run):
        """One commit of the run's rows to the table; False when it holds them already."""
        for attempt in range(CONFLICT_TRIES):
            version = target.run_version(table, run)
            if version is not None and version % 2 == 0:
                return False
            writer = (df.withColumn(key, F.lit(value)).write.format("delta").mode("append")
                      .option("txnAppId", app_id(run)).option("txnVersion", 0 if version is None else version + 1)
                      .option("userMetadata", json_module.dumps({RUN_METADATA: run})).partitionBy(key))
            try:
                writer.save(target.path(table))
                return True
            except Exception as e:  # a concurrent commit: look again, the txn may be there now
                if not _is_conflict(e) or attempt == CONFLICT_TRIES - 1:
                    raise
        return False

    def runs_row(run_row):
        # The runs table's columns in its order: a tag this ingest does not give is null.
        names = [f.name for f in target.table(RUNS).schema().to_arrow() if f.name != key]
        return pa.table({n: run_row.column(n) if n in run_row.column_names else pa.nulls(1, pa.string())
                         for n in names})

    def commit_run(run):
        path, channels, run_row = runs[run]
        with target.run_lock(run):  # from the first look to the runs commit, as a local ingest
            if target.has_run(RUNS, run):
                return "present"
            if not target.has_run(POINTS, run):
                points = (spark.createDataFrame([(path,)], "path string").repartition(1)
                          .mapInArrow(_pointer(row_tags, ingested_at, path, run, POINTS_SCHEMA),
                                      from_arrow_schema(POINTS_SCHEMA)))
                write(POINTS, points, run)
            write(CHANNELS, spark.createDataFrame(channels), run)
            done = write(RUNS, spark.createDataFrame(runs_row(run_row)), run)
        return "added" if done else "present"

    # Runs committed side by side: a commit is mostly the driver's and Delta's log's work, so more
    # runs at once than the executors' cores (their points jobs queue for the cores).
    parallel = max(1, min(len(runs), COMMITTERS, 2 * spark.sparkContext.defaultParallelism + 4))
    with ThreadPoolExecutor(parallel) as pool:
        futures = {run: pool.submit(commit_run, run) for run in sorted(runs)}
        for run, future in futures.items():
            path, _, run_row = runs[run]
            try:
                state = future.result()
            except Exception as e:  # noqa: BLE001 - a failure of this file, told as one
                results[path] = dict(file=given[path], error=f"{given[path]}: not committed: {e}")
                continue
            row = run_row.to_pylist()[0]
            results[path] = (dict(file=given[path], run=run, status="added", points=row["points"],
                                  reproducible=row["reproducible"]) if state == "added"
                             else dict(file=given[path], run=run, status="present"))

    # The local ingest's summary (run_ingest.ingest_paths), the files in its order.
    done = [results[f] for f in files if f in results]
    ok = [r for r in done if "error" not in r]
    added = [r for r in ok if r["status"] == "added"]
    summary = {"added": len(added), "present": len(ok) - len(added), "refused": len(done) - len(ok),
               "points": sum(r["points"] for r in added),
               "runs": [{k: r.get(k) for k in ("file", "run", "status", "points", "reproducible")} for r in ok],
               "errors": [r["error"] for r in done if "error" in r]}
    for message in summary["errors"]:
        print(printable(message), file=err)
    if json:
        print(json_module.dumps(summary), file=out)
    else:
        print(f"ingested {summary['added']} runs ({summary['points']} points); {summary['present']} already in "
              f"the lake; {summary['refused']} refused", file=out)
    return summary


def register_views(spark, lake):
    """Temporary views points, channels and runs of LAKE in SPARK, by the lake's rule: the runs
    snapshot first, then channels and points (later snapshots, so they hold every run it
    names), keeping only the rows of the runs it names. Returns the versions read."""
    from deltalake import DeltaTable

    lake = os.path.abspath(lake)
    versions = {}
    for name in ("runs", "channels", "points"):  # this order is the rule
        versions[name] = DeltaTable(os.path.join(lake, name)).version()
    frames = {name: spark.read.format("delta").option("versionAsOf", version)
              .load(os.path.join(lake, name)) for name, version in versions.items()}
    from pyspark.sql.functions import broadcast

    runs = frames["runs"]
    runs.createOrReplaceTempView("runs")
    # The run ids broadcast (a row a run): the points are filtered where they are read, never
    # shuffled to a join, however large Spark estimates the runs table.
    for name in ("channels", "points"):
        frames[name].join(broadcast(runs.select("run")), "run", "left_semi").createOrReplaceTempView(name)
    return versions
