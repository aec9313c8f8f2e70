"""A reader that checks every snapshot it reads, through DuckDB, Polars and pyarrow in turn, until
STOP exists. Usage: snapshot_reader.py LAKE STOP; prints {"checked": {engine: n}, "errors": [...]}."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engines  # noqa: E402
from support import check_snapshot  # noqa: E402

lake, stop = sys.argv[1], sys.argv[2]
readers = {"duckdb": engines.duckdb_counts, "polars": engines.polars_counts, "pyarrow": engines.pyarrow_counts}
checked = {name: 0 for name in readers}
errors = []
while not os.path.exists(stop):
    for name, counts in readers.items():
        try:
            check_snapshot(*counts(lake))
            checked[name] += 1
        except Exception as e:  # noqa: BLE001 - every failure is reported
            if "no tables" in str(e) or "still being made" in str(e) or "no such lake" in str(e):
                continue  # before the first ingest made the tables
            errors.append(f"{name}: {type(e).__name__}: {e}")
print(json.dumps({"checked": checked, "errors": errors[:20]}))
