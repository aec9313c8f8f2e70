"""What the lake's tests share: the logs (recorded once with this build's library and tool), the
command run as a user runs it, and the check every reader makes of a snapshot.

QXL_TOOL and QXL_LIBRARY name the tool and library of the build; QXL_TEST_WORK the scratch folder."""

import contextlib
import io
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
WORK = os.environ.get("QXL_TEST_WORK") or tempfile.mkdtemp(prefix="qxl-lake-test-")
LOGS = os.path.join(WORK, "logs")
RUNS = 8
ENV = dict(os.environ, QUORXMLLOGGER_LIBRARY=os.environ.get("QXL_LIBRARY", os.environ.get("QUORXMLLOGGER_LIBRARY", "")))


def make_logs():
    if os.path.isdir(LOGS) and os.path.exists(os.path.join(LOGS, ".done")):
        return
    os.makedirs(LOGS, exist_ok=True)
    subprocess.run([sys.executable, os.path.join(HERE, "make_logs.py"), LOGS, str(RUNS)], env=ENV, check=True)
    if os.environ.get("QXL_TOOL"):
        subprocess.run([os.environ["QXL_TOOL"], "demo", "-o", os.path.join(LOGS, "demo.xml"), "--seconds", "120"],
                       check=True, stdout=subprocess.DEVNULL)
    open(os.path.join(LOGS, ".done"), "w").close()


def log_files():
    return sorted(n for n in os.listdir(LOGS) if n.endswith((".xml", ".xml.gz")))


def xml_of(name):
    import gzip
    with open(os.path.join(LOGS, name), "rb") as f:
        data = f.read()
    return gzip.decompress(data) if data[:2] == b"\x1f\x8b" else data


def reference():
    out = subprocess.run([sys.executable, os.path.join(HERE, "reference.py"),
                          *(os.path.join(LOGS, f) for f in log_files())], env=ENV, check=True, capture_output=True)
    return json.loads(out.stdout)


def lake_cmd(*args, timeout=300):
    """The command in a process of its own: (exit status, stdout, stderr)."""
    r = subprocess.run([sys.executable, "-m", "quorxmllog_lake.cli", *args], env=ENV, capture_output=True,
                       text=True, timeout=timeout)
    return r.returncode, r.stdout, r.stderr


def lake_here(*args):
    """The command in this process (faster): (exit status, stdout, stderr)."""
    from quorxmllog_lake.cli import main
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        code = main(list(args))
    return code, out.getvalue(), err.getvalue()


def sql(lake, query, *more):
    code, out, err = lake_here("sql", lake, query, "--format", "json", *more)
    assert code == 0, err
    return json.loads(out)


def scratch(name):
    path = os.path.join(WORK, name)
    import shutil
    shutil.rmtree(path, ignore_errors=True)
    return path


def check_snapshot(runs, channels, points):
    """One reader's snapshot: runs [(run, points, channels)], channels {run: n}, points {run: n}.
    No run twice, each whole: its channels and points all there, nothing of another run."""
    seen = {}
    for run, n_points, n_channels in runs:
        assert run not in seen, f"run {run} seen twice"
        seen[run] = (n_points, n_channels)
    for run, (n_points, n_channels) in seen.items():
        assert points.get(run, 0) == n_points, f"run {run}: {points.get(run, 0)} points, not {n_points}"
        assert channels.get(run, 0) == n_channels, f"run {run}: {channels.get(run, 0)} channels, not {n_channels}"
    assert set(points) <= set(seen) and set(channels) <= set(seen), "rows of a run not in runs"
    return len(seen)
