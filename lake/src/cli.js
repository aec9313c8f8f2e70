// quorxmllog-lake: a Parquet data lake of logs. Exit status: 0 success, 1 failure, 2 usage.
import { promises as fsp } from "node:fs";
import os from "node:os";
import path from "node:path";
import { Worker } from "node:worker_threads";
// DuckDB loaded only by the commands that use it here: ingest's workers load their own, and
// start the sooner.
const withViews = async (...a) => (await import("./lake.js")).withViews(...a);
const extractRun = async (...a) => (await import("./extract.js")).extractRun(...a);
const compact = async (...a) => (await import("./compact.js")).compact(...a);
import { FIXED_RUN_COLUMNS } from "./schema.js";

const HELP = {
  main: `usage: quorxmllog-lake COMMAND LAKE ...

  ingest LAKE FILE|DIR...     add logs (.xml, .xml.gz) as runs
  sql LAKE "SELECT ..."       query the views runs, channels and points
  runs LAKE                   list the runs
  channels LAKE RUN           list the channels of a run
  compact LAKE                merge the small files of each partition
  extract LAKE RUN -o OUT     write a run back as a log

quorxmllog-lake COMMAND --help tells the rest. Exit status: 0 success, 1 failure, 2 usage.`,
  ingest: `usage: quorxmllog-lake ingest LAKE FILE|DIR... [--tag NAME=VALUE]... [--partition-by NAME]
                              [--jobs N] [--json]

Adds each log as a run: a file given, or each *.xml and *.xml.gz under a folder (links are not
followed). A run is the SHA-256 of the log's XML (of its content once unpacked for .gz): a file
already in the lake is left out. A file that is not a log, is cut short, or is not a regular
file of the effective user is refused with its place; the others are still ingested, and the
exit status is then 1. --tag adds a column to the run (NAME: letters, digits, _); --partition-by
names the tag whose value is the partition (default: day=YYYY-MM-DD of the ingestion, UTC).
--jobs: logs read at once, one a worker thread (default: the cores). --json: the summary as JSON.`,
  sql: `usage: quorxmllog-lake sql LAKE "SELECT ..." [--format table|csv|json]

Runs one SQL statement with the views runs, channels and points (DuckDB's SQL).`,
  runs: `usage: quorxmllog-lake runs LAKE [--format table|csv|json]

Lists the runs: id, log name, type, duration, channels, points, source, tags, ingestion time.`,
  channels: `usage: quorxmllog-lake channels LAKE RUN [--format table|csv|json]

Lists the channels of a run (RUN: its id or a prefix of it that names one run).`,
  compact: `usage: quorxmllog-lake compact LAKE [--target-mb N] [--grace-hours H]

Merges the small files of each partition into files of about N MB (default 128), while ingests
go on. Files left by a killed ingest or compaction are removed once older than H hours
(default 24), since a live one may still be writing them.`,
  extract: `usage: quorxmllog-lake extract LAKE RUN -o OUT.xml

Writes a run back as a log: for a file the library wrote, the very bytes that were ingested
(the runs table says "reproducible"). OUT is written under a temporary name, then renamed.`,
};

class Usage extends Error {}

// Options and positional arguments; --name VALUE or --name=VALUE.
function parse(args, kinds) {
  const out = { _: [] };
  for (let i = 0; i < args.length; i++) {
    let a = args[i];
    if (a === "-h" || a === "--help") return { help: true };
    if (a === "-o") a = "--output";
    if (!a.startsWith("--") || a === "--") {
      out._.push(a);
      continue;
    }
    let [name, value] = a.slice(2).split(/=(.*)/s);
    if (!(name in kinds)) throw new Usage(`unknown option --${name}`);
    if (kinds[name] === "flag") {
      if (value !== undefined) throw new Usage(`--${name} takes no value`);
      out[name] = true;
      continue;
    }
    if (value === undefined) {
      if (i + 1 >= args.length) throw new Usage(`--${name} needs a value`);
      value = args[++i];
    }
    if (kinds[name] === "list") (out[name] ||= []).push(value);
    else out[name] = value;
  }
  return out;
}

const positive = (s, name) => {
  if (!/^\d+(\.\d+)?$/.test(s) || !(+s > 0)) throw new Usage(`--${name} must be a positive number, not "${s}"`);
  return +s;
};
const escapeControls = (s) => String(s).replace(/[\u0000-\u001f\u007f]/g, (c) => `\\x${c.charCodeAt(0).toString(16).padStart(2, "0")}`);

export async function main(argv) {
  const [command, ...rest] = argv;
  const out = (s) => process.stdout.write(s + "\n");
  const err = (s) => process.stderr.write(s + "\n");
  if (!command || command === "-h" || command === "--help") {
    (command ? out : err)(HELP.main);
    return command ? 0 : 2;
  }
  if (!HELP[command] || command === "main") {
    err(`quorxmllog-lake: unknown command "${escapeControls(command)}"\n${HELP.main}`);
    return 2;
  }
  try {
    return await COMMANDS[command](rest, { out, err });
  } catch (e) {
    if (e instanceof Usage) {
      err(`quorxmllog-lake ${command}: ${e.message}\n${HELP[command]}`);
      return 2;
    }
    err(`quorxmllog-lake ${command}: ${escapeControls(e.message)}`);
    return 1;
  }
}

const FORMAT = { format: "value" };
function needs(o, count) {
  if (o._.length !== count) throw new Usage(o._.length < count ? "missing arguments" : `unexpected argument "${o._[count]}"`);
  const format = o.format ?? "table";
  if (!["table", "csv", "json"].includes(format)) throw new Usage(`--format is table, csv or json, not "${format}"`);
  return format;
}

// DuckDB reads a path with these characters as a pattern that may name other files.
function plainPath(lake) {
  if (/[*?[\]{}]/.test(lake)) throw new Usage(`the lake's path may not hold * ? [ ] { } (DuckDB would read it as a pattern): ${lake}`);
}

async function existingLake(lake) {
  plainPath(lake);
  const st = await fsp.stat(lake).catch(() => null);
  if (!st || !st.isDirectory()) throw new Error(`${lake}: no such lake folder`);
}

const plain = (v) =>
  typeof v === "bigint" ? (Number.isSafeInteger(Number(v)) ? Number(v) : String(v))
  : v instanceof Date ? v.toISOString()
  : Array.isArray(v) ? v.map(plain)
  : v && typeof v === "object" ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, plain(x)]))
  : v;

async function query(con, sql) {
  const reader = await con.runAndReadAll(sql);
  return { columns: reader.columnNames(), rows: reader.getRowObjectsJS().map(plain) };
}

function print({ columns, rows }, format, out) {
  if (format === "json") return out(JSON.stringify(rows));
  const cell = (v) => (v === null || v === undefined ? "" : typeof v === "object" ? JSON.stringify(v) : String(v));
  if (format === "csv") {
    const q = (s) => (/[",\r\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s);
    out(columns.map(q).join(","));
    for (const r of rows) out(columns.map((c) => q(cell(r[c]))).join(","));
    return;
  }
  const text = rows.map((r) => columns.map((c) => escapeControls(cell(r[c]))));
  const width = columns.map((c, i) => Math.max(c.length, ...text.map((t) => t[i].length)));
  out(columns.map((c, i) => c.padEnd(width[i])).join("  ").trimEnd());
  for (const t of text) out(t.map((s, i) => s.padEnd(width[i])).join("  ").trimEnd());
}

const COMMANDS = {
  async sql(args, { out }) {
    const o = parse(args, FORMAT);
    if (o.help) return out(HELP.sql), 0;
    const format = needs(o, 2);
    await existingLake(o._[0]);
    print(await withViews(o._[0], (con) => query(con, o._[1])), format, out);
    return 0;
  },
  async runs(args, { out }) {
    const o = parse(args, FORMAT);
    if (o.help) return out(HELP.runs), 0;
    const format = needs(o, 1);
    await existingLake(o._[0]);
    print(await withViews(o._[0], (con) => query(con, "SELECT * EXCLUDE (ingest, prefix, suffix) FROM runs ORDER BY ingested_at, run")), format, out);
    return 0;
  },
  async channels(args, { out }) {
    const o = parse(args, FORMAT);
    if (o.help) return out(HELP.channels), 0;
    const format = needs(o, 2);
    await existingLake(o._[0]);
    const { findRun } = await import("./extract.js");
    const result = await withViews(o._[0], async (con) => {
      const run = (await findRun(con, o._[1])).run;
      return query(con, `SELECT * EXCLUDE (ingest) FROM channels WHERE run = '${run}' ORDER BY channel`);
    });
    print(result, format, out);
    return 0;
  },
  async extract(args, { out, err }) {
    const o = parse(args, { output: "value" });
    if (o.help) return out(HELP.extract), 0;
    if (o._.length !== 2) throw new Usage(o._.length < 2 ? "missing arguments" : `unexpected argument "${o._[2]}"`);
    if (!o.output) throw new Usage("-o OUT.xml is needed");
    await existingLake(o._[0]);
    const r = await withViews(o._[0], (con) => extractRun(con, o._[1], o.output));
    if (!r.reproducible) err(`note: run ${r.run} was not a file as the library writes it: ${o.output} holds the same log, not the same bytes`);
    return 0;
  },
  async compact(args, { out, err }) {
    const o = parse(args, { "target-mb": "value", "grace-hours": "value" });
    if (o.help) return out(HELP.compact), 0;
    if (o._.length !== 1) throw new Usage(o._.length < 1 ? "missing arguments" : `unexpected argument "${o._[1]}"`);
    const targetBytes = o["target-mb"] ? positive(o["target-mb"], "target-mb") * 2 ** 20 : undefined;
    const graceMs = o["grace-hours"] !== undefined ? (o["grace-hours"] === "0" ? 0 : positive(o["grace-hours"], "grace-hours") * 3600e3) : undefined;
    await existingLake(o._[0]);
    const r = await compact(o._[0], { targetBytes, graceMs, log: process.stderr.isTTY ? err : () => {} });
    out(`compacted: ${r.files} files into ${r.merged}; ${r.removed} left-over files removed${r.busy ? `; ${r.busy} partitions busy with another compaction` : ""}`);
    return 0;
  },
  ingest,
};

async function filesUnder(dir, into, refused) {
  for (const e of await fsp.readdir(dir, { withFileTypes: true })) {
    const full = path.join(dir, e.name);
    if (e.isDirectory()) await filesUnder(full, into, refused);
    else if (/\.xml(\.gz)?$/i.test(e.name)) into.push(full); // refused, if it must be, when opened
  }
}

async function ingest(args, { out, err }) {
  const o = parse(args, { tag: "list", "partition-by": "value", jobs: "value", json: "flag" });
  if (o.help) return out(HELP.ingest), 0;
  if (o._.length < 2) throw new Usage("missing arguments");
  const [lake, ...inputs] = o._;
  const tags = {};
  for (const t of o.tag || []) {
    const m = /^([A-Za-z_][A-Za-z0-9_]*)=(.*)$/s.exec(t);
    if (!m) throw new Usage(`--tag is NAME=VALUE with NAME of letters, digits and _, not "${t}"`);
    if (FIXED_RUN_COLUMNS.has(m[1].toLowerCase())) throw new Usage(`--tag ${m[1]}: a column of the runs table has that name`);
    tags[m[1]] = m[2];
  }
  const partitionBy = o["partition-by"] ?? null;
  if (partitionBy !== null && !(partitionBy in tags)) throw new Usage(`--partition-by ${partitionBy}: no --tag ${partitionBy}=VALUE`);
  const jobs = o.jobs ? Math.floor(positive(o.jobs, "jobs")) : Math.max(1, os.availableParallelism());
  plainPath(lake);
  await fsp.mkdir(lake, { recursive: true });
  const files = [];
  const refused = [];
  for (const input of inputs) {
    const st = await fsp.lstat(input).catch(() => null);
    if (st && st.isDirectory()) await filesUnder(input, files, refused);
    else files.push(input); // refused, if it must be, when opened
  }
  const now = new Date().toISOString();
  // The cores shared among the workers, for DuckDB's writing of each log's files.
  const threads = Math.max(1, Math.floor(os.availableParallelism() / Math.min(jobs, Math.max(1, files.length))));
  const results = [];
  const bar = process.stderr.isTTY ? progress(new Set(files.map((f) => path.resolve(f))).size) : null;
  const queue = [...new Set(files.map((f) => path.resolve(f)))];
  const workers = Array.from({ length: Math.min(jobs, queue.length) }, () => new Worker(new URL("./worker-entry.mjs", import.meta.url)));
  await Promise.all(
    workers.map(
      (w) =>
        new Promise((resolve, reject) => {
          const next = () => {
            const file = queue.shift();
            if (file === undefined) return w.terminate().then(resolve);
            w.postMessage({ lake, file, options: { tags, partitionBy, now, threads } });
          };
          w.on("message", (m) => {
            if (m.error) refused.push(m.error);
            else results.push({ file: m.file, ...m.result });
            if (bar) bar(results.length + refused.length, m.file);
            next();
          });
          w.on("error", reject);
          next();
        }),
    ),
  );
  if (bar) process.stderr.write("\n");
  const count = (s) => results.filter((r) => r.status === s).length;
  const summary = {
    added: count("added"), present: count("present") + count("duplicate"), refused: refused.length,
    points: results.filter((r) => r.status === "added").reduce((n, r) => n + r.points, 0),
    runs: results.map((r) => ({ file: r.file, run: r.run, status: r.status, points: r.points, reproducible: r.reproducible })),
    errors: refused,
  };
  for (const r of refused) err(escapeControls(r));
  if (o.json) out(JSON.stringify(summary));
  else out(`ingested ${summary.added} runs (${summary.points} points); ${summary.present} already in the lake; ${summary.refused} refused`);
  return refused.length ? 1 : 0;
}

function progress(total) {
  let last = 0;
  return (done, file) => {
    const now = Date.now();
    if (now - last < 100 && done < total) return;
    last = now;
    const width = 30;
    const full = Math.round((done / Math.max(1, total)) * width);
    process.stderr.write(`\r[${"#".repeat(full)}${" ".repeat(width - full)}] ${done}/${total} ${escapeControls(path.basename(file)).slice(0, 40).padEnd(40)}`);
  };
}
