"""A lake of 100 million points for the query benchmark: 1,000 runs made from one ingested demo
run of 100,000 points (its rows under other run ids), in files of 10 million points as a
compacted lake holds them, committed as the ingest commits."""

import os
import subprocess

import pyarrow as pa
import pyarrow.compute as pc
from deltalake import DeltaTable

RUNS, PER_FILE = 1000, 100


def hundred_million(path, tool, fresh):
    target = path("l-100m")
    if os.path.exists(os.path.join(target, "runs")) and len(DeltaTable(os.path.join(target, "runs")).file_uris()):
        return target
    from quorxmllog_lake.commit import CHANNELS, POINTS, RUNS as RUNS_TABLE, _FileWriter, open_lake
    from quorxmllog_lake.ingest import ingest_file
    log = path("run100k.xml")
    if not os.path.exists(log):
        subprocess.run([tool, "demo", "-o", log, "--seconds", "4536"], check=True, stdout=subprocess.DEVNULL)
    template = open_lake(fresh("l-template"), create=True)
    ingest_file(template, log)
    rows = {t: DeltaTable(template.path(t)).to_pyarrow_table() for t in (POINTS, CHANNELS, RUNS_TABLE)}
    lake = open_lake(fresh("l-100m"), create=True)
    day = rows[POINTS].column("day")[0].as_py()
    for table in (POINTS, CHANNELS, RUNS_TABLE):
        base = rows[table].drop_columns(["day"])
        schema = pa.schema([f for f in lake.arrow_schema(table) if f.name != "day"])
        for first in range(0, RUNS, PER_FILE):
            writer = _FileWriter(lake.path(table), table, "day=" + day, "day", day)
            writer.schema = schema
            for k in range(first, first + PER_FILE):
                run = pa.array([f"{k:016x}"] * base.num_rows, pa.string())
                piece = base.set_column(0, pa.field("run", pa.string(), nullable=False), run)
                for batch in piece.cast(schema).to_batches(max_chunksize=1 << 20):
                    writer.write(batch)
            lake.commit_files(table, f"bench{first:011d}", writer.finish())
    return target
