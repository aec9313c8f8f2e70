"""quorxmllog-lake: a Delta Lake of logs. Exit status: 0 success, 1 failure, 2 usage."""

import argparse
import datetime as _dt
import json
import os
import re
import sys

MAIN = """usage: quorxmllog-lake COMMAND LAKE ...

  ingest LAKE FILE|DIR...     add logs (.xml, .xml.gz) as runs
  sql LAKE "SELECT ..."       query the tables runs, channels and points
  runs LAKE                   list the runs
  channels LAKE RUN           list the channels of a run
  compact LAKE                optimize and vacuum the tables
  extract LAKE RUN -o OUT     write a run back as a log

quorxmllog-lake COMMAND --help tells the rest. Exit status: 0 success, 1 failure, 2 usage."""

HELP = {
    "ingest": """Adds each log as a run: a file given, or each *.xml and *.xml.gz under a folder (links are not
followed). A run is the SHA-256 of the log's XML (of its content once unpacked for .gz): a file
already in the lake changes nothing. A file that is not a log, is cut short, or is not a regular
file of the effective user is refused with its place; the others are still ingested, and the
exit status is then 1. --tag adds a column to the runs (NAME: letters, digits, _); --partition-by
names the tag whose value is the partition of a new lake (default: day=YYYY-MM-DD of the
ingestion, UTC); for a lake that exists it must be the lake's. --jobs: logs read at once, one a
worker process (default: the cores). --spark MASTER: ingest on a Spark cluster instead.
--json: the summary as JSON.""",
    "sql": """Runs one SQL statement (DuckDB's SQL) over the tables runs, channels and points of one
snapshot: the latest, or with --as-of the runs table's VERSION or a TIMESTAMP (ISO 8601, UTC
unless it says otherwise). points and channels hold the rows of the snapshot's runs only.""",
    "runs": "Lists the runs: id, log name, type, duration, channels, points, source, tags, ingestion time.",
    "channels": "Lists the channels of a run (RUN: its id or a prefix of it that names one run).",
    "compact": """Delta's optimize (files of about --target-mb MB, default 128) then vacuum of each table, while
ingests and queries go on. Vacuum removes files that no snapshot of the last --grace-hours
hours (default 24) holds, and files no commit ever took (a killed ingest's) once that old:
a query that runs longer than the grace may fail on a removed file, never read a wrong one.
Rows of a run that no runs row names (an ingest killed between its commits) go too, once older.""",
    "extract": """Writes a run back as a log: for a file the library wrote, the very bytes that were ingested
(the runs table says "reproducible"). OUT is written under a temporary name, then renamed.""",
}


class Usage(Exception):
    pass


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        raise Usage(message)


def _positive(kind):
    def parse(text):
        try:
            x = kind(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"must be a positive number, not {text!r}") from None
        if not x > 0:
            raise argparse.ArgumentTypeError(f"must be a positive number, not {text!r}")
        return x
    return parse


def _hours(text):
    try:
        x = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"must be a number of hours, not {text!r}") from None
    if not x >= 0:
        raise argparse.ArgumentTypeError(f"must be a number of hours, not {text!r}")
    return x


def _parsers():
    top = {}
    fmt = dict(choices=["table", "csv", "json"], default="table", help="the output's form (default table)")

    def make(name, usage):
        p = _Parser(prog=f"quorxmllog-lake {name}", usage=usage, description=HELP[name],
                    formatter_class=argparse.RawDescriptionHelpFormatter)
        top[name] = p
        return p

    p = make("ingest", "quorxmllog-lake ingest LAKE FILE|DIR... [--tag NAME=VALUE]... [--partition-by NAME]\n"
                       "                              [--jobs N] [--spark MASTER] [--json]")
    p.add_argument("lake")
    p.add_argument("inputs", nargs="+", metavar="FILE|DIR")
    p.add_argument("--tag", action="append", default=[], metavar="NAME=VALUE")
    p.add_argument("--partition-by", metavar="NAME")
    p.add_argument("--jobs", type=_positive(int), metavar="N")
    p.add_argument("--spark", metavar="MASTER")
    p.add_argument("--json", action="store_true")
    p = make("sql", 'quorxmllog-lake sql LAKE "SELECT ..." [--as-of VERSION|TIMESTAMP] [--format table|csv|json]')
    p.add_argument("lake")
    p.add_argument("query")
    p.add_argument("--as-of", metavar="VERSION|TIMESTAMP")
    p.add_argument("--format", **fmt)
    p = make("runs", "quorxmllog-lake runs LAKE [--as-of VERSION|TIMESTAMP] [--format table|csv|json]")
    p.add_argument("lake")
    p.add_argument("--as-of", metavar="VERSION|TIMESTAMP")
    p.add_argument("--format", **fmt)
    p = make("channels", "quorxmllog-lake channels LAKE RUN [--format table|csv|json]")
    p.add_argument("lake")
    p.add_argument("run")
    p.add_argument("--format", **fmt)
    p = make("compact", "quorxmllog-lake compact LAKE [--target-mb N] [--grace-hours H]")
    p.add_argument("lake")
    p.add_argument("--target-mb", type=_positive(float), default=128.0, metavar="N")
    p.add_argument("--grace-hours", type=_hours, default=24.0, metavar="H")
    p = make("extract", "quorxmllog-lake extract LAKE RUN -o OUT.xml")
    p.add_argument("lake")
    p.add_argument("run")
    p.add_argument("-o", "--output", required=True, metavar="OUT.xml")
    return top


_CONTROLS = re.compile("[\x00-\x1f\x7f]")


def printable(s) -> str:
    return _CONTROLS.sub(lambda m: "\\x%02x" % ord(m.group()), str(s))


def _tags(texts):
    from .tables import RESERVED  # pyarrow's import, after ingest's workers have started theirs
    tags = {}
    for t in texts:
        m = re.fullmatch(r"([A-Za-z_][A-Za-z0-9_]*)=(.*)", t, re.S)
        if not m:
            raise Usage(f"--tag is NAME=VALUE with NAME of letters, digits and _, not {t!r}")
        if m.group(1).lower() in RESERVED:
            raise Usage(f"--tag {m.group(1)}: a column of the tables has that name")
        tags[m.group(1)] = m.group(2)
    return tags


def main(argv=None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    if not argv or argv[0] in ("-h", "--help"):
        (print if argv else lambda s: print(s, file=sys.stderr))(MAIN)
        return 0 if argv else 2
    command, rest = argv[0], argv[1:]
    parsers = _parsers()
    if command not in parsers:
        print(f"quorxmllog-lake: unknown command {printable(command)!r}\n{MAIN}", file=sys.stderr)
        return 2
    parser = parsers[command]
    try:
        if "-h" in rest or "--help" in rest:
            parser.print_help()
            return 0
        args = parser.parse_args(rest)
        return COMMANDS[command](args)
    except Usage as e:
        print(f"quorxmllog-lake {command}: {e}\n{parser.format_usage().rstrip()}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        return 130
    except Exception as e:  # noqa: BLE001 - every failure is a message and status 1, never a trace
        print(f"quorxmllog-lake {command}: {printable(e)}", file=sys.stderr)
        return 1


def _ingest(args) -> int:
    jobs = args.jobs or os.cpu_count() or 1
    if not args.spark:
        from .run_ingest import start_workers
        start_workers(args.inputs, jobs)
    tags = _tags(args.tag)
    if args.partition_by is not None and args.partition_by not in tags:
        raise Usage(f"--partition-by {args.partition_by}: no --tag {args.partition_by}=VALUE")
    if args.spark:
        from . import spark_ingest
        summary = spark_ingest.ingest(args.spark, args.lake, args.inputs, tags=tags,
                                      partition_by=args.partition_by, json=args.json)
        return 1 if summary and summary.get("refused") else 0
    from .run_ingest import ingest_paths
    return ingest_paths(args.lake, args.inputs, tags=tags, partition_by=args.partition_by,
                        jobs=jobs, as_json=args.json)


def _query(kind):
    def run(args) -> int:
        from . import query
        return query.command(kind, args)
    return run


def _compact(args) -> int:
    from .compact import compact
    r = compact(args.lake, target_bytes=int(args.target_mb * (1 << 20)), grace_hours=args.grace_hours,
                log=(lambda s: print(s, file=sys.stderr)) if sys.stderr.isatty() else None)
    print(f"compacted: {r['files_removed']} files into {r['files_added']}; {r['vacuumed']} files vacuumed; "
          f"{r['orphans']} runs' left-over rows removed")
    return 0


def _extract(args) -> int:
    from .extract import extract_run
    r = extract_run(args.lake, args.run, args.output)
    if not r["reproducible"]:
        print(f"note: run {r['run']} was not a file as the library writes it: {args.output} holds the same log "
              "in the library's layout, not the same bytes", file=sys.stderr)
    return 0


COMMANDS = {"ingest": _ingest, "sql": _query("sql"), "runs": _query("runs"), "channels": _query("channels"),
            "compact": _compact, "extract": _extract}

if __name__ == "__main__":
    sys.exit(main())
