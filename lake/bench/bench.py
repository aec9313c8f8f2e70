"""The lake against its targets, figures from one run (not part of the tests).

Usage: python bench.py QUORXMLLOG [WORKDIR]   (QUORXMLLOGGER_LIBRARY and QUORXMLREADER_LIBRARY name a
release build's libraries; QXL_BENCH_ONLY=ingest,workers,workers-32,size,query,memory picks parts)
It records its logs with `quorxmllog demo` (one day, 100 MB) and widens them: about 3 GB at once
(workers-32 adds 4.6 GB for its run, removed after it)."""

import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
tool = sys.argv[1]
work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="qxl-lake-bench-")
os.makedirs(work, exist_ok=True)
only = set(os.environ.get("QXL_BENCH_ONLY", "ingest,workers,workers-32,size,query,memory").split(","))
MB = 1 << 20


def machine():
    """The machine's idle cores over the second before a part, and its load average: the machine
    is shared, and a figure is only as good as the cores it had."""
    def ticks():
        with open("/proc/stat") as f:
            v = [int(x) for x in f.readline().split()[1:9]]
        return sum(v), v[3] + v[4]
    try:
        (t0, i0), _, (t1, i1) = ticks(), time.sleep(1), ticks()
    except OSError:
        return {}
    return {"idle cores before": round((os.cpu_count() or 1) * (i1 - i0) / max(1, t1 - t0), 1),
            "load average": round(os.getloadavg()[0], 1)}


def path(name):
    return os.path.join(work, name)


def day():
    if not os.path.exists(path("day.xml")):
        subprocess.run([tool, "demo", "-o", path("day.xml"), "--seconds", "86400"], check=True, stdout=subprocess.DEVNULL)
    return path("day.xml")


def widen(name, times, floats_only=False, label=None):
    """The day's channels, times copies with ids that go on (a String channel left out on request)."""
    out = path(name)
    if os.path.exists(out):
        return out
    data = open(day(), "rb").read()
    first, last = data.index(b"\t<Channel>"), data.rindex(b"</ECUDataLogFile>")
    channels = data[first:last].split(b"\t<Channel>\r\n")[1:]
    if floats_only:
        channels = [c for c in channels if b"<Type>Float</Type>" in c]
    head = data[:first]
    if label:
        head = head.replace(b"<LogName>Engine demo</LogName>", b"<LogName>" + label.encode() + b"</LogName>")
    with open(out, "wb") as f:
        f.write(head)
        ident = 0
        for _ in range(times):
            for c in channels:
                start = c.index(b"<Id>") + 4
                end = c.index(b"</Id>")
                f.write(b"\t<Channel>\r\n" + c[:start] + str(ident).encode() + c[end:])
                ident += 1
        f.write(data[last:])
    return out


def lake(*args, env=None):
    """The command, timed, with its peak resident memory (its workers' too)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    t = time.perf_counter()
    r = subprocess.run([sys.executable, "-m", "quorxmllog_lake.cli", *args], capture_output=True, text=True,
                       env=env or os.environ)
    seconds = time.perf_counter() - t
    if r.returncode:
        raise SystemExit(f"{args[0]}: {r.stderr}")
    return seconds, r.stdout, max(before, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)


def fresh(name):
    shutil.rmtree(path(name), ignore_errors=True)
    return path(name)


def points_bytes(lake_path):
    from deltalake import DeltaTable
    return sum(os.path.getsize(u.removeprefix("file://")) for u in DeltaTable(os.path.join(lake_path, "points")).file_uris())


report = {}
if "ingest" in only:
    log = widen("two.xml", 2)
    idle = machine()
    size = os.path.getsize(log)
    seconds, _, _ = lake("ingest", fresh("l-one"), log, "--jobs", "1")
    from quorxmllog_lake.commit import open_lake
    from quorxmllog_lake.ingest import ingest_file
    from quorxmllog_lake.convert import convert_log
    lk = open_lake(fresh("l-one-here"), create=True)
    t = time.perf_counter()
    ingest_file(lk, log)
    inner = time.perf_counter() - t
    import quorxmllogger
    t = time.perf_counter()
    with quorxmllogger.open_log(log) as reading:
        for _ in reading.batches():
            pass
    read = time.perf_counter() - t
    t = time.perf_counter()
    with convert_log(log) as c:
        for _ in c.points:
            pass
    converted = time.perf_counter() - t
    report["ingest one worker"] = {**idle, "log MB": round(size / MB, 1), "command s": round(seconds, 2),
                                   "command MB/s": round(size / MB / seconds, 1),
                                   "in process MB/s": round(size / MB / inner, 1),
                                   "reader alone MB/s": round(size / MB / read, 1),
                                   "convert (hash + read + columns) MB/s": round(size / MB / converted, 1)}
    print(json.dumps(report["ingest one worker"]), flush=True)

for part, count in (("workers", 8), ("workers-32", 32)):  # one log a worker, then four
    if part not in only:
        continue
    logs = [widen(f"w2-{k}.xml", 2, label=f"Engine demo {k}") for k in range(count)]
    size = sum(map(os.path.getsize, logs))
    idle = machine()
    one, _, _ = lake("ingest", fresh("l-w1"), *logs, "--jobs", "1")
    eight, _, _ = lake("ingest", fresh("l-w8"), *logs, "--jobs", "8")
    os.makedirs(path("no-logs"), exist_ok=True)
    # the interpreter, the imports, the lake opened: no log, no worker
    start, _, _ = lake("ingest", path("l-w8"), path("no-logs"), "--jobs", "1")
    name = f"8 workers, {count} logs"
    report[name] = {**idle, "logs MB": round(size / MB), "1 worker s": round(one, 2), "8 workers s": round(eight, 2),
                    "ratio": round(one / eight, 2), "8 workers MB/s": round(size / MB / eight, 1),
                    "a command's start s": round(start, 2),
                    "ratio without it": round((one - start) / (eight - start), 2)}
    print(json.dumps(report[name]), flush=True)
    for f in logs[8:]:
        os.unlink(f)  # 4.6 GB

if "size" in only:
    log = widen("floats.xml", 1, floats_only=True)
    target = fresh("l-size")
    idle = machine()
    lake("ingest", target, log)
    from deltalake import DeltaTable
    n = DeltaTable(os.path.join(target, "points")).to_pyarrow_dataset().count_rows()
    committed = points_bytes(target)
    lake("compact", target, "--grace-hours", "0")
    report["demo Float point"] = {**idle, "points": n, "B a point as committed": round(committed / n, 3),
                                  "B a point compacted": round(points_bytes(target) / n, 3),
                                  "B a point in the XML": round(os.path.getsize(log) / n, 1)}
    print(json.dumps(report["demo Float point"]), flush=True)

if "query" in only:
    import engines
    from bench_lake import hundred_million
    target = hundred_million(path, tool, fresh)
    from quorxmllog_lake.query import connect
    idle = machine()
    t = time.perf_counter()
    con = connect(target)
    opened = time.perf_counter() - t
    rows = con.execute("SELECT count(*) FROM points").fetchone()[0]
    times = {}
    window = """WITH z AS (SELECT run, channel, least(zones[1].min, zones[1].max) AS low,
                         greatest(zones[1].min, zones[1].max) AS high
                  FROM channels WHERE mnemonic = 'N' AND len(zones) > 0),
     p AS (SELECT run, channel, time, value, lead(time) OVER (PARTITION BY run, channel ORDER BY time, seq) AS next
           FROM points JOIN z USING (run, channel))
SELECT run, sum(next - time) AS ms FROM p JOIN z USING (run, channel)
WHERE value BETWEEN low AND high GROUP BY run HAVING sum(next - time) > 2000"""  # the question's first form
    answers = {}
    for name, sql in (("max of N per run", engines.MAX_N), ("red-zone join", engines.RED),
                      ("red-zone join, the window's form", window)):
        con.execute(sql).fetchall()  # warm
        t = time.perf_counter()
        result = con.execute(sql).fetchall()
        times[name + " s (warm)"] = round(time.perf_counter() - t, 3)
        times[name + " rows"] = len(result)
        answers[name] = sorted(result)
    times["both forms give the same answer"] = answers["red-zone join"] == answers["red-zone join, the window's form"]
    command, _, _ = lake("sql", target, engines.MAX_N, "--format", "csv")
    report["100M points"] = {**idle, "points": rows, "snapshot opened s": round(opened, 3), **times,
                             "max of N through the command s (process start included)": round(command, 2)}
    print(json.dumps(report["100M points"]), flush=True)

if "memory" in only:
    log = widen("gig.xml", 10)
    size = os.path.getsize(log)
    idle = machine()
    tmp = tempfile.mkdtemp(prefix="qxl-lake-spill-", dir=work)
    peak = [0]
    done = threading.Event()

    def watch():
        while not done.is_set():
            peak[0] = max(peak[0], sum(os.path.getsize(os.path.join(a, f)) for a, _, fs in os.walk(tmp) for f in fs))
            time.sleep(0.05)

    w = threading.Thread(target=watch)
    w.start()
    r = subprocess.run(["/usr/bin/time", "-f", "%M", sys.executable, "-m", "quorxmllog_lake.cli", "ingest",
                        fresh("l-gig"), log, "--jobs", "1"], capture_output=True, text=True,
                       env=dict(os.environ, TMPDIR=tmp))
    done.set()
    w.join()
    report["1 GB log"] = {**idle, "log MB": round(size / MB), "resident MB": round(int(r.stderr.split()[-1]) / 1024),
                          "spilled MB": round(peak[0] / MB, 1)}
    print(json.dumps(report["1 GB log"]), flush=True)
print(json.dumps(report, indent=1))
