"""Spark's times on the lake of 100 million points (bench_lake.py), on a standalone cluster of a
master and two workers on loopback (tests/spark_cluster.py), reading by the lake's rule
(spark_ingest.register_views); figures from one run, not part of the tests.

Usage: python spark_bench.py QUORXMLLOG [WORKDIR]   (QUORXMLLOGGER_LIBRARY and QUORXMLREADER_LIBRARY
name the build's libraries; the lake is made in WORKDIR once and reused, as bench.py does.)
QXL_SPARK_CORES and QXL_SPARK_MEMORY set each worker's cores (default 4) and memory (default 6g).
Each question is asked three times: the first is cold (the session's first reading of the files),
the best of the other two is warm."""

import json
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import engines  # noqa: E402
import spark_cluster  # noqa: E402
from bench_lake import hundred_million  # noqa: E402

tool = sys.argv[1]
work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="qxl-lake-bench-")
os.makedirs(work, exist_ok=True)
cores = int(os.environ.get("QXL_SPARK_CORES", "4"))
memory = os.environ.get("QXL_SPARK_MEMORY", "6g")


# The red-zone question's first form, a window over every point of N (bench.py asks it too).
WINDOW = """WITH z AS (SELECT run, channel, least(zones[1].min, zones[1].max) AS low,
                         greatest(zones[1].min, zones[1].max) AS high
                  FROM channels WHERE mnemonic = 'N' AND len(zones) > 0),
     p AS (SELECT run, channel, time, value, lead(time) OVER (PARTITION BY run, channel ORDER BY time, seq) AS next
           FROM points JOIN z USING (run, channel))
SELECT run, sum(next - time) AS ms FROM p JOIN z USING (run, channel)
WHERE value BETWEEN low AND high GROUP BY run HAVING sum(next - time) > 2000"""


def machine():
    """The machine's idle cores and load beside the figures (it is shared)."""
    return {"load average": round(os.getloadavg()[0], 1), "cores": os.cpu_count()}


def path(name):
    return os.path.join(work, name)


def fresh(name):
    shutil.rmtree(path(name), ignore_errors=True)
    return path(name)


def main():
    from quorxmllog_lake.spark_ingest import register_views

    lake = hundred_million(path, tool, fresh)
    executor = f"{max(1, int(memory.rstrip('g')) - 1)}g" if memory.endswith("g") else memory
    report = {"workers": 2, "cores a worker": cores, "memory a worker": memory, **machine()}
    with spark_cluster.SparkCluster(path("ivy"), workers=2, cores=cores, memory=memory,
                                    executor_memory=executor, root=work) as cluster:
        t = time.perf_counter()
        spark = cluster.session("quorxmllog-lake-bench")
        report["session s"] = round(time.perf_counter() - t, 2)
        try:
            report["vectorized Parquet reader"] = spark.conf.get("spark.sql.parquet.enableVectorizedReader")
            t = time.perf_counter()
            register_views(spark, lake)
            report["views (the rule's snapshot) s"] = round(time.perf_counter() - t, 2)
            report["points"] = spark.sql("SELECT count(*) FROM points").collect()[0][0]
            answers = {}
            for name, sql in (("max of N per run", engines.MAX_N), ("red-zone join", engines.RED),
                              ("red-zone join, the window's form", WINDOW)):
                report[name + ": load average before"] = machine()["load average"]
                times = []
                for _ in range(3):
                    t = time.perf_counter()
                    rows = spark.sql(engines.spark_sql(sql)).collect()
                    times.append(time.perf_counter() - t)
                report[name + " s (cold)"] = round(times[0], 2)
                report[name + " s (warm)"] = round(min(times[1:]), 2)
                report[name + " rows"] = len(rows)
                answers[name] = sorted(tuple(r) for r in rows)
            report["both forms give the same answer"] = (answers["red-zone join"]
                                                          == answers["red-zone join, the window's form"])
        finally:
            spark.stop()
    print(json.dumps(report), flush=True)


if __name__ == "__main__":
    main()
