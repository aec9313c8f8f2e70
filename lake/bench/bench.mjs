// The lake against the issue's targets, figures and ratios from one run (not part of the tests).
// Usage: node --import ../src/register.mjs bench.mjs QUORXMLLOG LIBRARY [WORKDIR]
import { execFileSync, spawnSync } from "node:child_process";
import { promises as fsp, statSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { openDuckDB, rows } from "../src/lake.js";

const [tool, library, workArg] = process.argv.slice(2);
if (!tool || !library) {
  console.error("usage: bench.mjs QUORXMLLOG LIBRARY [WORKDIR]");
  process.exit(2);
}
const HERE = path.dirname(new URL(import.meta.url).pathname);
const BIN = path.join(HERE, "..", "bin", "quorxmllog-lake.mjs");
const WORK = workArg || (await fsp.mkdtemp(path.join(os.tmpdir(), "qxl-lake-bench-")));
const PY = path.join(HERE, "..", "..", "bindings", "python");
const env = { ...process.env, QUORXMLLOGGER_LIBRARY: library, PYTHONPATH: PY };
await fsp.mkdir(WORK, { recursive: true });
const mb = (bytes) => bytes / 2 ** 20;
const timed = (f) => {
  const t = performance.now();
  const r = f();
  return [r, (performance.now() - t) / 1000];
};
const lake = (...args) => {
  const r = spawnSync("/usr/bin/time", ["-f", "%M", process.execPath, "--import", path.join(HERE, "..", "src", "register.mjs"), BIN, ...args], { encoding: "utf8", maxBuffer: 1 << 28 });
  if (r.status !== 0) throw new Error(`${args[0]}: ${r.stderr}`);
  return { stdout: r.stdout, rssKb: +r.stderr.trim().split("\n").pop() };
};
const demo = (file, seconds) => {
  if (!statSync(file, { throwIfNoEntry: false })) execFileSync(tool, ["demo", "-o", file, "--seconds", String(seconds)]);
  return statSync(file).size;
};

// A log of the demo's channels, times copies of them, with ids that go on: the demo is one day at most.
async function widen(file, seconds, times) {
  if (statSync(file, { throwIfNoEntry: false })) return statSync(file).size;
  const day = path.join(WORK, `day-${seconds}.xml`);
  demo(day, seconds);
  const text = await fsp.readFile(day, "latin1");
  const first = text.indexOf("\t<Channel>"), last = text.lastIndexOf("</ECUDataLogFile>");
  const channels = text.slice(first, last).split("\t<Channel>\r\n").slice(1);
  const out = await fsp.open(file, "w");
  await out.write(text.slice(0, first), null, "latin1");
  let id = 0;
  for (let k = 0; k < times; k++)
    for (const c of channels) await out.write("\t<Channel>\r\n" + c.replace(/<Id>\d+<\/Id>/, `<Id>${id++}</Id>`), null, "latin1");
  await out.write(text.slice(last), null, "latin1");
  await out.close();
  return statSync(file).size;
}

const only = process.env.QXL_BENCH_ONLY ? process.env.QXL_BENCH_ONLY.split(",") : null;
const want = (part) => !only || only.includes(part);
let oneSec = NaN, oneSize = NaN;
const one = path.join(WORK, "one.xml");
if (want("ingest")) {
// Ingest, one worker: a 200 MB log.
oneSize = await widen(one, 86400, 2);
await fsp.rm(path.join(WORK, "lake1"), { recursive: true, force: true });
[, oneSec] = timed(() => lake("ingest", path.join(WORK, "lake1"), one, "--jobs", "1"));
const perWorker = mb(oneSize) / oneSec;
console.log(`ingest, 1 worker: ${mb(oneSize).toFixed(0)} MB in ${oneSec.toFixed(2)} s = ${perWorker.toFixed(0)} MB/s (target >= 100)`);

// Eight workers, eight logs of 100 MB each.
const eight = [];
let eightBytes = 0;
for (let k = 0; k < 8; k++) {
  const f = path.join(WORK, `eight-${k}.xml`);
  eightBytes += demo(f, 86000 + k);
  eight.push(f);
}
await fsp.rm(path.join(WORK, "lake8"), { recursive: true, force: true });
const [, eightSec] = timed(() => lake("ingest", path.join(WORK, "lake8"), ...eight, "--jobs", "8"));
const [, eightOneSec] = (await fsp.rm(path.join(WORK, "lake8b"), { recursive: true, force: true }), timed(() => lake("ingest", path.join(WORK, "lake8b"), ...eight, "--jobs", "1")));
console.log(`ingest, 8 logs: 8 workers ${eightSec.toFixed(2)} s, 1 worker ${eightOneSec.toFixed(2)} s: ${(eightOneSec / eightSec).toFixed(2)}x (target >= 6x; ${os.availableParallelism()} cores here)`);

// What a user would do instead: to_csv with the Python reader, then DuckDB's read_csv into Parquet.
const csv = path.join(WORK, "one.csv");
let csvSec = performance.now();
execFileSync("python3", ["-c", `from quorxmllogger import read_log, to_csv; to_csv(read_log(${JSON.stringify(one)}), ${JSON.stringify(csv)}, channels=False)`], { env });
{
  const { instance, con } = await openDuckDB();
  await con.run(`COPY (SELECT * FROM read_csv('${csv}')) TO '${path.join(WORK, "one-csv.parquet")}' (FORMAT parquet, COMPRESSION zstd)`);
  con.closeSync(), instance.closeSync();
}
csvSec = (performance.now() - csvSec) / 1000;
console.log(`against to_csv + read_csv into Parquet: ${csvSec.toFixed(2)} s, ours ${oneSec.toFixed(2)} s: ${(csvSec / oneSec).toFixed(2)}x faster (target >= 1x)`);

}

// Storage of the demo's Float channels.
if (want("ingest")) {
  const { instance, con } = await openDuckDB();
  const files = path.join(WORK, "lake1", "points", "*", "*.parquet");
  const out = path.join(WORK, "floats.parquet");
  await con.run(`COPY (SELECT * EXCLUDE (filename) FROM read_parquet('${files}', filename = true) WHERE mnemonic IN ('N', 'T_cool', 'TPS', 'ErrState')) TO '${out}' (FORMAT parquet, COMPRESSION zstd, ROW_GROUP_SIZE 500000, PARQUET_VERSION v2)`);
  const [{ n }] = await rows(con, `SELECT count(*)::BIGINT AS n FROM '${out}'`);
  const xml = (await rows(con, `SELECT count(*)::BIGINT AS n FROM read_parquet('${files}')`))[0].n;
  const ingested = (await fsp.readdir(path.dirname(path.join(WORK, "lake1", "points", "x")), { recursive: true })).filter((f) => f.endsWith(".parquet"));
  const ingestedBytes = ingested.reduce((n, f) => n + statSync(path.join(WORK, "lake1", "points", f)).size, 0);
  console.log(`storage: ${(statSync(out).size / Number(n)).toFixed(2)} bytes a Float point once compacted (target <= 4; the XML holds ${(oneSize / Number(xml)).toFixed(1)}); as ingested, ${(ingestedBytes / Number(xml)).toFixed(2)} bytes a point of any channel`);
  // What the values' type costs: the same rows with the value as a %f text holds it exactly.
  const dec = path.join(WORK, "floats-decimal.parquet");
  await con.run(`COPY (SELECT * REPLACE (value::DECIMAL(18,6) AS value) FROM '${out}') TO '${dec}' (FORMAT parquet, COMPRESSION zstd, ROW_GROUP_SIZE 500000, PARQUET_VERSION v2)`);
  console.log(`  the same points with the value as DECIMAL(18,6): ${(statSync(dec).size / Number(n)).toFixed(2)} bytes a point`);
  con.closeSync(), instance.closeSync();
}

if (want("queries")) {
// Queries on 1,000 runs of 100,000 points: runs made from a real one, each its own run id, in
// compacted files of about 128 MB, as compact leaves them.
{
  const base = path.join(WORK, "base.xml");
  demo(base, 4545); // about 100,000 points
  const big = path.join(WORK, "lake1000");
  await fsp.rm(big, { recursive: true, force: true });
  lake("ingest", big, base);
  const { instance, con } = await openDuckDB(":memory:", { memory_limit: "8GB", temp_directory: path.join(WORK, "spill") });
  // The one run, held in memory: the files made from it land beside it.
  for (const t of ["points", "channels", "runs"])
    await con.run(`CREATE TABLE base_${t} AS SELECT * FROM read_parquet('${path.join(big, t, "*", "*.parquet")}', hive_partitioning = false)`);
  const src = (t) => `base_${t}`;
  const [{ points }] = await rows(con, `SELECT count(*)::BIGINT AS points FROM ${src("points")}`);
  for (const t of ["points", "channels", "runs"]) {
    const dir = path.join(big, t, "day=2026-01-01");
    await fsp.mkdir(dir, { recursive: true });
    for (let part = 0; part < (t === "points" ? 10 : 1); part++) {
      const from = t === "points" ? part * 100 : 0, to = t === "points" ? from + 100 : 1000;
      const id = `${Date.now().toString(36).padStart(9, "0")}${String(part).padStart(16, "0")}`;
      await con.run(`COPY (SELECT p.* REPLACE (printf('%016x', r.k) AS run, printf('%016x', r.k) || '-x' AS ingest${t === "points" ? ", value * (1 + r.k / 1000.0) AS value" : ""}) FROM ${src(t)} AS p, range(${from}, ${to}) AS r(k) ORDER BY r.k${t === "points" ? ", channel, time" : ""}) TO '${path.join(dir, `c-${id}.parquet`)}' (FORMAT parquet, COMPRESSION zstd, ROW_GROUP_SIZE 500000, PARQUET_VERSION v2)`);
    }
  }
  for (const t of ["points", "channels", "runs"]) for (const f of await fsp.readdir(path.join(big, t))) if (f !== "day=2026-01-01") await fsp.rm(path.join(big, t, f), { recursive: true });
  con.closeSync(), instance.closeSync();
  const q1 = `SELECT run, max(value) FROM points WHERE mnemonic = 'N' GROUP BY run`;
  const q2 = `WITH z AS (SELECT run, channel, zones[1].min AS low FROM channels WHERE mnemonic = 'N' AND len(zones) > 0)
    SELECT DISTINCT run FROM points JOIN z USING (run, channel) WHERE value > low`;
  const time = (q) => timed(() => lake("sql", big, q, "--format", "csv"))[1];
  time(q1);
  const t1 = time(q1), t2 = time(q2);
  const [{ stdout }] = [lake("sql", big, "SELECT count(*) AS n FROM points", "--format", "csv")];
  // The Python loop over the files, on ten of them, times 100.
  const copies = [];
  for (let k = 0; k < 10; k++) copies.push(base);
  const [, pySec] = timed(() => execFileSync("python3", ["-c", `import sys\nfrom quorxmllogger import read_log\nfor p in sys.argv[1:]:\n  c = [c for c in read_log(p).channels if c.mnemo == 'N'][0]\n  max(c.values)`, ...copies], { env }));
  const py1000 = pySec * 100;
  console.log(`queries on ${stdout.split("\n")[1]} points of 1,000 runs (${Number(points)} a run): max of N per run ${t1.toFixed(2)} s (target < 1), runs above N's red zone ${t2.toFixed(2)} s (target < 2), each through the command (process start included)`);
  console.log(`  a Python loop with read_log over the 1,000 files: ${py1000.toFixed(0)} s (from 10 files): ${(py1000 / t1).toFixed(0)}x and ${(py1000 / t2).toFixed(0)}x`);
}

}

// Memory: a 1 GB log.
if (want("memory")) {
  const gb = path.join(WORK, "gb.xml");
  const size = await widen(gb, 86400, 10);
  await fsp.rm(path.join(WORK, "lakegb"), { recursive: true, force: true });
  const [r, sec] = timed(() => lake("ingest", path.join(WORK, "lakegb"), gb, "--jobs", "1"));
  console.log(`memory: a ${mb(size).toFixed(0)} MB log ingests in ${sec.toFixed(1)} s with ${(r.rssKb / 1024).toFixed(0)} MB resident at most (target < 500 MB)`);
}

