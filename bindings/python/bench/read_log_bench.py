"""Reading a large log through the native reader: MB of XML a second and peak resident
memory, for read_log, iter_points, open_log's batches (pyarrow) and to_arrow.

    python3 bindings/python/bench/read_log_bench.py [--mb 1000] [--work DIR] [--ways a,b]

The log: the channels of `quorxmllog demo --seconds 86400` logs (100 MB each) spliced into
one log of about --mb MB (set QUORXMLLOG_TOOL to the tool, QUORXMLLOGGER_LIBRARY or
QUORXMLREADER_LIBRARY to the build). Each way runs once, in a process of its own, so that its
peak resident memory (VmHWM) is its own.
"""

import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.dirname(HERE)

WAYS = {
    "read_log": "run = q.read_log(path); n = sum(len(c.times) for c in run.channels)",
    "iter_points": "n = sum(1 for _ in q.iter_points(path))",
    "open_log": "log = q.open_log(path)\nn = sum(b.num_rows for b in log.batches())\nlog.close()",
    "to_arrow": "n = q.to_arrow(path).num_rows",
}


def make_log(path, mb, tool):
    """About mb MB: the header of one demo log and the channels of as many as it takes."""
    demo = path + ".demo.xml"
    subprocess.run([tool, "demo", "-o", demo, "--seconds", "86400"], check=True, stdout=subprocess.DEVNULL)
    with open(demo, "rb") as f:
        data = f.read()
    os.remove(demo)
    start, end = data.index(b"\t<Channel>"), data.rindex(b"</ECUDataLogFile>")
    copies = max(1, round(mb * 1e6 / len(data)))
    with open(path, "wb") as out:
        out.write(data[:start])
        for _ in range(copies):
            out.write(data[start:end])
        out.write(data[end:])


def run_way(way, path):
    script = (f"import sys, time\nsys.path.insert(0, {PACKAGE!r})\nimport quorxmllogger as q\npath = sys.argv[1]\n"
              f"t = time.perf_counter()\n{WAYS[way]}\nt = time.perf_counter() - t\n"
              "hwm = [l.split()[1] for l in open('/proc/self/status') if l.startswith('VmHWM')][0]\n"
              "print(n, t, hwm)\n")
    out = subprocess.run([sys.executable, "-c", script, path], check=True, stdout=subprocess.PIPE, text=True).stdout
    n, seconds, hwm = out.split()
    return int(n), float(seconds), int(hwm) / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mb", type=float, default=1000)
    parser.add_argument("--work", default=os.environ.get("TMPDIR", "/tmp"))
    parser.add_argument("--ways", default=",".join(WAYS))
    args = parser.parse_args()
    tool = os.environ.get("QUORXMLLOG_TOOL", "quorxmllog")
    path = os.path.join(args.work, f"qxl-read-bench-{int(args.mb)}.xml")
    if not os.path.exists(path):
        make_log(path, args.mb, tool)
    size = os.path.getsize(path)
    print(f"{path}: {size / 1e6:.0f} MB")
    for way in args.ways.split(","):
        n, seconds, resident = run_way(way, path)
        print(f"{way:12s} {n:>11,} points  {seconds:6.2f} s  {size / 1e6 / seconds:6.0f} MB/s  "
              f"peak resident {resident:5.0f} MiB")


if __name__ == "__main__":
    main()
