"""The ingest command here: the files found, one log a worker process, a summary."""

import concurrent.futures
import datetime as _dt
import json
import multiprocessing
import os
import sys
import time

_LAKES = {}


def files_under(inputs):
    """The files given, and each *.xml / *.xml.gz under a folder given (links not followed: one
    so named is refused by name when it is opened, as is a FIFO)."""
    found = []
    for path in inputs:
        if os.path.isdir(path) and not os.path.islink(path):
            for top, dirs, names in os.walk(path):
                dirs.sort()
                for name in sorted(names):
                    if name.lower().endswith((".xml", ".xml.gz")):
                        found.append(os.path.join(top, name))
        else:
            found.append(path)
    seen, out = set(), []
    for f in found:
        key = os.path.abspath(f)
        if key not in seen:
            seen.add(key)
            out.append(f)
    return out


def ingest_one(root, path, tags, ingested_at, partition):
    """A worker's part: one file; the result, or the refusal's message."""
    from .commit import open_lake
    from .convert import LogFormatError
    from .ingest import ingest_file
    lake = _LAKES.get(root)
    if lake is None:
        lake = _LAKES[root] = open_lake(root, create=False, partition=partition)
    try:
        result = ingest_file(lake, path, tags=tags, ingested_at=ingested_at)
    except (LogFormatError, OSError) as e:
        return {"file": path, "error": str(e)}
    except Exception as e:  # noqa: BLE001 - a failure of this file, told as one
        return {"file": path, "error": f"{path}: {e}"}
    result["file"] = path
    return result


class _Progress:
    def __init__(self, total):
        self.total, self.last = total, 0.0

    def __call__(self, done, name):
        now = time.monotonic()
        if now - self.last < 0.1 and done < self.total:
            return
        self.last = now
        full = round(done / max(1, self.total) * 30)
        from .cli import printable
        sys.stderr.write(f"\r[{'#' * full}{' ' * (30 - full)}] {done}/{self.total} "
                         f"{printable(os.path.basename(name))[:40]:<40}")
        sys.stderr.flush()


def start_workers(inputs, jobs):
    """Starts the workers' fork server first thing where more than one log may be read at once:
    it loads the modules (worker.py) while this process loads its own and opens the lake."""
    if jobs > 1 and (len(inputs) > 1 or any(os.path.isdir(p) for p in inputs)):
        _worker_server()


def _worker_server():
    context = multiprocessing.get_context("forkserver")
    context.set_forkserver_preload(["quorxmllog_lake.worker"])
    from multiprocessing import forkserver
    forkserver.ensure_running()  # once a process
    return context


def ingest_paths(root, inputs, *, tags, partition_by, jobs, as_json) -> int:
    files = files_under(inputs)
    workers = min(jobs, len(files))
    # Processes, not threads: each reads and compresses on its own core, with its own memory.
    # Forked from a server that has the modules loaded already and started no thread of Delta's
    # or Arrow's: a worker starts in milliseconds, not the imports' half second.
    context = _worker_server() if workers > 1 else None
    from .cli import printable
    from .commit import open_lake
    lake = open_lake(root, create=True, partition=partition_by)
    if lake.partition != "day" and lake.partition not in tags:
        raise ValueError(f"{root}: the lake is partitioned by {lake.partition}: --tag {lake.partition}=VALUE is needed")
    now = _dt.datetime.now(_dt.timezone.utc)
    results, refused = [], []
    bar = _Progress(len(files)) if sys.stderr.isatty() else None

    def take(r):
        (refused if "error" in r else results).append(r)
        if bar:
            bar(len(results) + len(refused), r["file"])

    if workers <= 1:
        _LAKES[root] = lake
        for f in files:
            take(ingest_one(root, f, tags, now, lake.partition))
    else:
        with concurrent.futures.ProcessPoolExecutor(workers, mp_context=context) as pool:
            for r in pool.map(ingest_one, [root] * len(files), files, [tags] * len(files),
                              [now] * len(files), [lake.partition] * len(files)):
                take(r)
    if bar:
        sys.stderr.write("\n")
    added = [r for r in results if r["status"] == "added"]
    summary = {"added": len(added), "present": len(results) - len(added), "refused": len(refused),
               "points": sum(r["points"] for r in added),
               "runs": [{k: r.get(k) for k in ("file", "run", "status", "points", "reproducible")} for r in results],
               "errors": [r["error"] for r in refused]}
    for r in refused:
        print(printable(r["error"]), file=sys.stderr)
    if as_json:
        print(json.dumps(summary))
    else:
        print(f"ingested {summary['added']} runs ({summary['points']} points); {summary['present']} already in the "
              f"lake; {summary['refused']} refused")
    return 1 if refused else 0
