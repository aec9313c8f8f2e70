"""The lake read as one snapshot, and queried with DuckDB over the snapshot's own Parquet files
(no extension: nothing is downloaded at run time).

The rule every reader follows: runs first, then channels, then points, each at its latest
version (or all three as of one time); keep the channels and points of the runs seen. A run's
points and channels are committed before its runs row and never removed while it is there, so
the points read hold every point of those runs; rows of runs not yet (or never) committed are
left out by the semi-join with runs."""

import base64
import csv
import datetime as _dt
import io
import json
import os
import sys
import urllib.parse

import pyarrow as pa
from deltalake import DeltaTable

from .commit import LakeError, open_lake
from .tables import CHANNELS, POINTS, RUNS


class Snapshot:
    """Each table's DeltaTable at the versions one reader takes together."""

    def __init__(self, root, as_of=None):
        lake = open_lake(root)
        self.root, self.partition = root, lake.partition
        paths = {t: lake.path(t) for t in (RUNS, CHANNELS, POINTS)}
        self.tables = {}
        if as_of is None:
            for t in (RUNS, CHANNELS, POINTS):  # this order: see the module's text
                self.tables[t] = DeltaTable(paths[t])
            return
        when = None
        if isinstance(as_of, int) or str(as_of).isdigit():
            runs = DeltaTable(paths[RUNS], version=int(as_of))
            stamps = [h for h in runs.history() if h.get("version") == int(as_of)]
            if not stamps:
                raise LakeError(f"{root}: no version {as_of} of the runs table")
            when = _dt.datetime.fromtimestamp(stamps[0]["timestamp"] / 1000, _dt.timezone.utc)
            self.tables[RUNS] = runs
        else:
            try:
                when = _dt.datetime.fromisoformat(str(as_of))
            except ValueError:
                raise LakeError(f"--as-of is a version of the runs table or an ISO 8601 time, not {as_of!r}") from None
            if when.tzinfo is None:
                when = when.replace(tzinfo=_dt.timezone.utc)
        for t in (RUNS, CHANNELS, POINTS):
            if t in self.tables:
                continue
            dt = DeltaTable(paths[t])
            try:
                dt.load_as_version(when)
            except Exception as e:  # noqa: BLE001
                raise LakeError(f"{root}: no snapshot of {t} as of {when.isoformat()}: {e}") from None
            self.tables[t] = dt

    def files(self, table):
        """[(partition value, local path, single run or None)] of the table's snapshot."""
        dt = self.tables[table]
        actions = pa.table(dt.get_add_actions(flatten=True)).to_pydict()
        key = f"partition.{self.partition}"
        out = []
        root = dt.table_uri.removeprefix("file://")
        for i, p in enumerate(actions["path"]):
            lo, hi = actions.get("min.run", [None] * (i + 1))[i], actions.get("max.run", [None] * (i + 1))[i]
            out.append((actions[key][i], os.path.join(root, urllib.parse.unquote(p)), lo if lo is not None and lo == hi else None))
        return out

    def schema(self, table) -> pa.Schema:
        return pa.schema(self.tables[table].schema().to_arrow())


def _quote(s: str) -> str:
    return "'" + s.replace("'", "''") + "'"


def _relation(con, snap, table, runs=None):
    """SQL text of a table's rows in the snapshot (of the runs given, where they are)."""
    files = snap.files(table)
    if runs is not None:
        files = [f for f in files if f[2] is None or f[2] in runs]  # a file of one run not seen: out
    if not files:
        empty = snap.schema(table).empty_table()
        con.register(f"_empty_{table}", empty)
        return f"SELECT * FROM _empty_{table}"
    parts = {}
    for value, path, _ in files:
        parts.setdefault(value, []).append(path)
    selects = [f"SELECT *, {_quote(v)} AS \"{snap.partition}\" FROM read_parquet([{', '.join(map(_quote, ps))}], "
               f"union_by_name = true, hive_partitioning = false)" for v, ps in parts.items()]
    body = " UNION ALL BY NAME ".join(selects)
    if runs is not None and any(f[2] is None for f in files):
        body = f"SELECT * FROM ({body}) WHERE run IN (SELECT run FROM runs)"
    return body


def connect(root, as_of=None, threads=None):
    """A DuckDB connection with the views runs, channels and points of one snapshot."""
    import duckdb
    snap = Snapshot(root, as_of)
    con = duckdb.connect(config={"autoinstall_known_extensions": False, "autoload_known_extensions": False,
                                 **({"threads": threads} if threads else {})})
    con.execute(f"CREATE TEMP VIEW runs AS {_relation(con, snap, RUNS)}")
    seen = {r[0] for r in con.execute("SELECT run FROM runs").fetchall()}
    con.execute(f"CREATE TEMP VIEW channels AS {_relation(con, snap, CHANNELS, seen)}")
    con.execute(f"CREATE TEMP VIEW points AS {_relation(con, snap, POINTS, seen)}")
    return con


def _plain(v):
    if isinstance(v, (bytes, bytearray, memoryview)):
        b = bytes(v)
        try:
            return b.decode("utf-8")
        except UnicodeDecodeError:
            return "base64:" + base64.b64encode(b).decode("ascii")
    if isinstance(v, (_dt.datetime, _dt.date)):
        return v.isoformat()
    if isinstance(v, dict):
        return {k: _plain(x) for k, x in v.items()}
    if isinstance(v, (list, tuple)):
        return [_plain(x) for x in v]
    if hasattr(v, "as_tuple"):  # Decimal
        return float(v)
    return v


def print_result(columns, rows, fmt, out=None):
    from .cli import printable
    out = out or sys.stdout
    rows = [[_plain(v) for v in r] for r in rows]
    if fmt == "json":
        out.write(json.dumps([dict(zip(columns, r)) for r in rows]) + "\n")
        return
    cell = lambda v: "" if v is None else json.dumps(v) if isinstance(v, (dict, list)) else str(v)  # noqa: E731
    if fmt == "csv":
        w = csv.writer(out, lineterminator="\n")
        w.writerow(columns)
        for r in rows:
            w.writerow([cell(v) for v in r])
        return
    text = [[printable(cell(v)) for v in r] for r in rows]
    width = [max([len(c)] + [len(t[i]) for t in text]) for i, c in enumerate(columns)]
    out.write("  ".join(c.ljust(width[i]) for i, c in enumerate(columns)).rstrip() + "\n")
    for t in text:
        out.write("  ".join(s.ljust(width[i]) for i, s in enumerate(t)).rstrip() + "\n")


def find_run(con, run):
    found = [r[0] for r in con.execute("SELECT run FROM runs WHERE starts_with(run, ?) ORDER BY run", [run]).fetchall()]
    if len(found) == 1:
        return found[0]
    if not found:
        raise LakeError(f"no run {run} in the lake")
    raise LakeError(f"{run} names {len(found)} runs: {', '.join(found)}")


def command(kind, args) -> int:
    con = connect(args.lake, getattr(args, "as_of", None))
    if kind == "sql":
        rel = con.sql(args.query)
    elif kind == "runs":
        rel = con.sql("SELECT * EXCLUDE (prefix, suffix) FROM runs ORDER BY ingested_at, run")
    else:
        run = find_run(con, args.run)
        rel = con.sql("SELECT * FROM channels WHERE run = $run ORDER BY channel", params={"run": run})
    if rel is None:  # a statement without rows
        return 0
    table = rel.to_arrow_table()
    columns = table.column_names
    cols = []
    for c in table.columns:
        values = c.to_pylist()
        if pa.types.is_float32(c.type) and args.format != "json":  # a FLOAT's own digits, not its double's
            import numpy as np
            values = [None if v is None else str(np.float32(v)) for v in values]
        cols.append(values)
    print_result(columns, list(zip(*cols)) if cols else [], args.format)
    return 0
