"""How a converted run enters the lake, whole and once.

A run is committed to points, then channels, then runs: one Delta commit a table, each carrying
the application transaction (txn) "qxl-run-<run>" of the run: version 0 for its rows, and in
points and channels an odd version once compact has removed rows that no runs row named (an
ingest killed between its commits), the next even one when an ingest writes them again. Delta's conflict check refuses a
commit whose txn a commit since its snapshot already holds, so of two ingests of one log at
once exactly one commits each table; the other sees the run there and goes on to the next
table. A run is in the lake once its runs row is committed: readers take runs first, then
channels and points, and keep the rows of the runs they saw (the rule in the README). An ingest
killed between its commits leaves rows of a run no runs row names, which readers leave out and
which the next ingest of the same log completes (its points are then not written again), or
compact removes once older than its grace. An advisory lock per run (LAKE/.locks, flock), held
by an ingest from its first look to its runs commit and by compact while it removes a run's
rows, keeps the two apart on one machine; between machines, the grace does.

The Parquet files are written here with pyarrow (ZSTD; value PLAIN, which every engine's
reader takes, Spark's vectorized one too; DELTA_BINARY_PACKED for time and seq, dictionaries
for the rest), under names of their own, and committed as add actions with their statistics.
A file of a commit that never happened is in no snapshot; vacuum removes it once older than
the retention."""

import concurrent.futures
import contextlib
import datetime as _dt
import fcntl
import json
import os
import re
import time
import uuid

import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.parquet as pq
from deltalake import DeltaTable, Field
from deltalake.exceptions import CommitFailedError, DeltaError
from deltalake.transaction import AddAction, CommitProperties, Transaction

from .tables import (CHANNELS, DEFAULT_PARTITION, POINTS, RUNS, SCHEMAS, TABLE_NAME, TABLES,
                     table_schema)

APP_PREFIX = "qxl-run-"
# The commit of a run's rows names the run (compact's grace counts from it): a key of delta-rs's
# commit info, or, from delta-spark, of its userMetadata text (JSON).
RUN_METADATA = "quorxmllog_lake.run"
COMMIT_RETRIES = 1000  # other runs' commits between snapshot and commit: retried, not refused
ROW_GROUP_ROWS = 1 << 20
FILE_ROWS = 1 << 25
# The values' low bits are the signal's noise, which no level compresses in PLAIN: levels 3 to 12
# give the same size within 0.1 %, and 3 takes a fifth less of the writer's time.
ZSTD_LEVEL = 3
_PLAIN_VALUE = re.compile(r"[A-Za-z0-9_.-]+\Z")
_STATS = {POINTS: ("run", "channel", "time", "seq"), CHANNELS: ("run", "channel"), RUNS: ("run",)}


class LakeError(Exception):
    """A lake that cannot be used as asked: not ours, another partition key."""


def app_id(run: str) -> str:
    return APP_PREFIX + run


def committed_run(commit_info: dict):
    """The run whose rows a commit (an entry of a table's history) added, or None."""
    run = commit_info.get(RUN_METADATA)
    if run is None and isinstance(commit_info.get("userMetadata"), str):
        try:
            run = json.loads(commit_info["userMetadata"]).get(RUN_METADATA)
        except (ValueError, AttributeError):
            return None
    return run if isinstance(run, str) else None


def parquet_options(table: str) -> dict:
    if table == POINTS:
        return dict(compression="zstd", compression_level=ZSTD_LEVEL, use_dictionary=["run", "channel", "text"],
                    column_encoding={"time": "DELTA_BINARY_PACKED", "seq": "DELTA_BINARY_PACKED",
                                     "value": "PLAIN"},
                    write_statistics=True, data_page_version="2.0")
    return dict(compression="zstd", compression_level=3, write_statistics=True)


def partition_folder(key: str, value: str) -> str:
    """A partition's folder: the value where it is plain, else its hex (engines take the value
    from the Delta log, not the path)."""
    if _PLAIN_VALUE.match(value) and value not in (".", ".."):
        return f"{key}={value}"
    return f"{key}=x{value.encode('utf-8').hex()}"


class _Stats:
    """numRecords, minValues, maxValues, nullCount of a file, as Delta's add action holds them."""

    def __init__(self, columns):
        self.columns = columns
        self.rows = 0
        self.min, self.max, self.nulls = {}, {}, {}

    def add(self, batch):
        self.rows += batch.num_rows
        for name in self.columns:
            column = batch.column(name)
            self.nulls[name] = self.nulls.get(name, 0) + column.null_count
            if column.null_count == len(column):
                continue
            mm = pc.min_max(column)
            lo, hi = mm["min"].as_py(), mm["max"].as_py()
            if name in self.min:
                lo, hi = min(lo, self.min[name]), max(hi, self.max[name])
            self.min[name], self.max[name] = lo, hi

    def json(self) -> str:
        return json.dumps({"numRecords": self.rows, "minValues": self.min, "maxValues": self.max,
                           "nullCount": self.nulls})


class _FileWriter:
    """The Parquet files of one table's rows of one run, rolled at FILE_ROWS rows. Row groups are
    encoded and compressed on a thread of their own while the log is read on (one at a time:
    memory stays at two row groups)."""

    def __init__(self, root, table, folder, partition, value):
        self.root, self.table, self.folder = root, table, folder
        self.partition_values = {partition: value}
        self.schema = SCHEMAS[table]
        self.actions, self.paths = [], []
        self.writer = None
        self.pending, self.pending_rows = [], 0
        self.busy = None  # the row group being written
        self.pool = None

    def _open(self):
        os.makedirs(os.path.join(self.root, self.folder), exist_ok=True)
        self.relative = f"{self.folder}/part-{uuid.uuid4().hex}.zstd.parquet"
        self.path = os.path.join(self.root, self.relative)
        self.paths.append(self.path)
        self.writer = pq.ParquetWriter(self.path, self.schema, **parquet_options(self.table))
        self.stats = _Stats(_STATS[self.table])
        self.rows = 0

    def write(self, batch):
        self.pending.append(batch)
        self.pending_rows += batch.num_rows
        if self.pending_rows >= ROW_GROUP_ROWS:
            self._flush()

    def _wait(self):
        if self.busy is not None:
            busy, self.busy = self.busy, None
            busy.result()

    def _flush(self):
        if not self.pending:
            return
        batches, self.pending, self.pending_rows = self.pending, [], 0
        self._wait()
        if self.pool is None:
            self.pool = concurrent.futures.ThreadPoolExecutor(1)
        self.busy = self.pool.submit(self._write_group, batches)

    def _write_group(self, batches):
        if self.writer is None:
            self._open()
        table = pa.Table.from_batches(batches, self.schema)
        self.writer.write_table(table, row_group_size=ROW_GROUP_ROWS)
        for b in batches:
            self.stats.add(b)
        self.rows += table.num_rows
        if self.rows >= FILE_ROWS:
            self._close()

    def _close(self):
        self.writer.close()
        self.writer = None
        st = os.stat(self.path)
        self.actions.append(AddAction(self.relative, st.st_size, self.partition_values, int(st.st_mtime * 1000),
                                      True, self.stats.json()))

    def finish(self):
        self._flush()
        self._wait()
        if self.pool is not None:
            self.pool.shutdown()
            self.pool = None
        if self.writer is not None:
            self._close()
        return self.actions

    def discard(self):
        try:
            self._wait()
        except Exception:  # noqa: BLE001 - the files go whatever went wrong
            pass
        if self.pool is not None:
            self.pool.shutdown()
            self.pool = None
        if self.writer is not None:
            self.writer.close()
            self.writer = None
        for p in self.paths:
            try:
                os.unlink(p)
            except FileNotFoundError:
                pass


def _is_ours(path: str, table: str) -> bool:
    try:
        return DeltaTable(path).metadata().name == TABLE_NAME.format(table)
    except Exception:
        return False


class Lake:
    """The lake's three tables. open_lake() makes one."""

    def __init__(self, root: str, tables: dict):
        self.root = root
        self.tables = tables
        self.partition = tables[POINTS].metadata().partition_columns[0]

    def path(self, table: str) -> str:
        return os.path.join(self.root, table)

    def table(self, table: str) -> DeltaTable:
        dt = self.tables[table]
        dt.update_incremental()
        return dt

    def run_version(self, table: str, run: str):
        """The run's txn version in the table: None (never), even (its rows are there), odd (removed)."""
        return self.table(table).transaction_version(app_id(run))

    def has_run(self, table: str, run: str) -> bool:
        v = self.run_version(table, run)
        return v is not None and v % 2 == 0

    @contextlib.contextmanager
    def run_lock(self, run: str, wait: bool = True):
        """The run's advisory lock; with wait=False, yields False when another holds it."""
        folder = os.path.join(self.root, ".locks")
        os.makedirs(folder, exist_ok=True)
        # a run id is hex; anything else found in a table is named by its own hex, never as a path
        name = run if re.fullmatch(r"[0-9a-f]{1,64}", run) else "x" + run.encode("utf-8").hex()[:120]
        fd = os.open(os.path.join(folder, name), os.O_RDWR | os.O_CREAT | getattr(os, "O_NOFOLLOW", 0)
                     | getattr(os, "O_CLOEXEC", 0), 0o644)
        try:
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | (0 if wait else fcntl.LOCK_NB))
            except BlockingIOError:
                yield False
                return
            yield True
        finally:
            os.close(fd)

    def arrow_schema(self, table: str) -> pa.Schema:
        return pa.schema(self.table(table).schema().to_arrow())

    def tags(self):
        """The runs table's tag columns."""
        fixed = set(SCHEMAS[RUNS].names) | {self.partition}
        return [n for n in self.arrow_schema(RUNS).names if n not in fixed]

    def add_tags(self, names):
        """Adds the runs table's columns for tags it does not have yet (another ingest may add
        the same at once: what counts is that the column is there)."""
        for _ in range(20):
            missing = [n for n in names if n not in self.tags() and n != self.partition]
            if not missing:
                return
            try:
                self.table(RUNS).alter.add_columns([Field(n, "string", nullable=True) for n in missing])
            except (CommitFailedError, DeltaError):
                continue
        raise LakeError(f"{self.root}: could not add the tag columns {', '.join(missing)}")

    def commit_files(self, table: str, run: str, actions, extra_schema_tags=()) -> bool:
        """Commits the run's files to a table; False when the run is there already (then the
        files are not committed: the caller removes them)."""
        dt = self.table(table)
        version = dt.transaction_version(app_id(run))
        if version is not None and version % 2 == 0:
            return False
        version = 0 if version is None else version + 1
        now = int(_dt.datetime.now(_dt.timezone.utc).timestamp() * 1000)
        props = CommitProperties(app_transactions=[Transaction(app_id(run), version, now)],
                                 custom_metadata={RUN_METADATA: run},
                                 max_commit_retries=COMMIT_RETRIES)
        schema = self.arrow_schema(table)
        try:
            dt.create_write_transaction(actions, "append", schema, partition_by=[self.partition],
                                        commit_properties=props)
        except CommitFailedError:
            if self.has_run(table, run):
                return False
            raise
        return True


def _being_made(path, table) -> bool:
    """A table folder another ingest is making at this moment: ours once its first commit is in."""
    for _ in range(50):
        try:
            if not os.path.isdir(path) or set(os.listdir(path)) - {"_delta_log"}:
                return False
        except OSError:
            return False
        time.sleep(0.1)
        if _is_ours(path, table):
            return True
    return False


def _create_table(root, table, partition):
    path = os.path.join(root, table)
    try:
        DeltaTable.create(path, table_schema(table, partition), mode="error", partition_by=[partition],
                          name=TABLE_NAME.format(table), description="quorxmllog-lake")
    except Exception:  # noqa: BLE001 - another ingest made it first, or is making it
        for _ in range(50):
            if _is_ours(path, table):
                return
            time.sleep(0.1)
        raise


def open_lake(root: str, *, create: bool = False, partition: str | None = None) -> Lake:
    """The lake at root. create: an ingest's; a missing folder or table is made (the partition
    key given, else day). A folder that holds anything but our tables is refused, as is a
    partition key other than the lake's: before anything is written."""
    if not os.path.isdir(root):
        if not create or os.path.lexists(root):
            raise LakeError(f"{root}: no such lake folder")
        os.makedirs(root, exist_ok=True)
    present = {}
    for table in TABLES:
        path = os.path.join(root, table)
        if os.path.lexists(path):
            if not _is_ours(path, table) and not _being_made(path, table):
                raise LakeError(f"{root}: not a lake of quorxmllog-lake ({table} is not its Delta table)")
            present[table] = DeltaTable(path)
    others = [n for n in os.listdir(root) if n not in TABLES and not n.startswith(".")]
    if others:
        raise LakeError(f"{root}: not a lake of quorxmllog-lake (it holds {others[0]!r})")
    if POINTS in present:
        lake_key = present[POINTS].metadata().partition_columns[0]
        if partition is not None and partition != lake_key:
            raise LakeError(f"{root}: the lake is partitioned by {lake_key}, not {partition}")
        partition = lake_key
    if len(present) < len(TABLES):
        if not create:
            if not present:
                raise LakeError(f"{root}: not a lake of quorxmllog-lake (no tables)")
            raise LakeError(f"{root}: the lake is still being made (an ingest makes its tables)")
        else:
            partition = partition or DEFAULT_PARTITION
            for table in TABLES:  # points first: its partition key is the lake's
                if table not in present:
                    _create_table(root, table, partition)
                    present[table] = DeltaTable(os.path.join(root, table))
            return open_lake(root, create=False, partition=partition)
    for table, dt in present.items():
        if dt.metadata().partition_columns != [partition]:
            raise LakeError(f"{root}: its {table} table is partitioned by {dt.metadata().partition_columns}, not {partition}")
    return Lake(root, present)
