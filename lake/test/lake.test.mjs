// The lake end to end, on logs recorded with the library: figures against the Python reader,
// the files through a second Parquet reader, extract byte for byte, concurrent writers, kills,
// and bad input. QXL_TOOL and QXL_LIBRARY name the tool and library of this build.
import assert from "node:assert/strict";
import { execFile, execFileSync, spawn } from "node:child_process";
import { promises as fsp, readFileSync, mkdtempSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { gunzipSync } from "node:zlib";
import { promisify } from "node:util";
import { parquetReadObjects } from "hyparquet";
import { compressors } from "hyparquet-compressors";
import { openDuckDB, rows } from "../src/lake.js";

const HERE = path.dirname(new URL(import.meta.url).pathname);
const BIN = path.join(HERE, "..", "bin", "quorxmllog-lake.mjs");
const WORK = process.env.QXL_TEST_WORK ? path.join(process.env.QXL_TEST_WORK, "lake") : mkdtempSync(path.join(os.tmpdir(), "qxl-lake-test-"));
const LOGS = path.join(WORK, "logs");
const RUNS = 12;
const env = { ...process.env, QUORXMLLOGGER_LIBRARY: process.env.QXL_LIBRARY || "" };
// The commands' private temporary folders under WORK: a command killed by the tests leaves its own.
const TMP = path.join(WORK, "tmp");
const lakeEnv = { ...process.env, TMPDIR: TMP };

await fsp.rm(WORK, { recursive: true, force: true });
await fsp.mkdir(LOGS, { recursive: true });
await fsp.mkdir(TMP, { recursive: true });
execFileSync("python3", [path.join(HERE, "make_logs.py"), LOGS, String(RUNS)], { env, stdio: "inherit" });
if (process.env.QXL_TOOL) execFileSync(process.env.QXL_TOOL, ["demo", "-o", path.join(LOGS, "demo.xml"), "--seconds", "120"]);
const FILES = (await fsp.readdir(LOGS)).filter((n) => /\.xml(\.gz)?$/.test(n)).sort();
const REFERENCE = JSON.parse(execFileSync("python3", [path.join(HERE, "reference.py"), ...FILES.map((f) => path.join(LOGS, f))], { env, maxBuffer: 1 << 28 }).toString());
const xmlOf = (name) => {
  const bytes = readFileSync(path.join(LOGS, name));
  return bytes[0] === 0x1f ? gunzipSync(bytes) : bytes;
};

const lakeCmd = (args) =>
  new Promise((resolve) => {
    execFile(process.execPath, [BIN, ...args], { maxBuffer: 1 << 28, env: lakeEnv }, (error, stdout, stderr) =>
      resolve({ code: error ? (error.code ?? 1) : 0, stdout, stderr }));
  });
const sql = async (lake, query) => {
  const r = await lakeCmd(["sql", lake, query, "--format", "json"]);
  assert.equal(r.code, 0, r.stderr);
  return JSON.parse(r.stdout);
};
async function listing(dir) {
  const out = [];
  const walk = async (d) => {
    for (const e of await fsp.readdir(d, { withFileTypes: true }).catch(() => []))
      e.isDirectory() ? await walk(path.join(d, e.name)) : out.push(path.relative(dir, path.join(d, e.name)));
  };
  await walk(dir);
  return out.sort();
}
const near = (a, b) => (a === null || b === null ? assert.equal(a, b) : assert.ok(Math.abs(a - b) <= 1e-9 * Math.max(1, Math.abs(b)), `${a} != ${b}`));

// Each run once, with all its points, as the views see it (and by the reference when given).
async function checkEveryRunOnce(lake, expected) {
  const runs = await sql(lake, "SELECT run, count(*) AS n, any_value(points) AS points FROM runs GROUP BY run");
  for (const r of runs) assert.equal(r.n, 1, `run ${r.run} seen ${r.n} times`);
  const points = await sql(lake, "SELECT run, count(*) AS n FROM points GROUP BY run");
  const byRun = new Map(points.map((p) => [p.run, p.n]));
  for (const r of runs) assert.equal(byRun.get(r.run) ?? 0, r.points, `run ${r.run}: ${byRun.get(r.run)} points, not ${r.points}`);
  const channels = await sql(lake, "SELECT run, count(*) AS n FROM channels GROUP BY run");
  assert.equal(channels.length, runs.length);
  if (expected) assert.deepEqual(runs.map((r) => r.run).sort(), [...expected].sort());
  return runs;
}

const MAIN = path.join(WORK, "main-lake");

test("ingest: every figure of the tables is the Python reader's", async () => {
  const r = await lakeCmd(["ingest", MAIN, LOGS, "--tag", "bench=B12", "--json"]);
  assert.equal(r.code, 0, r.stderr);
  const summary = JSON.parse(r.stdout);
  assert.equal(summary.added, FILES.length);
  await checkEveryRunOnce(MAIN, Object.values(REFERENCE).map((x) => x.run));
  const runs = await sql(MAIN, "SELECT * FROM runs");
  const channels = await sql(MAIN, "SELECT * FROM channels");
  const figures = await sql(MAIN, `SELECT run, channel, count(*) AS points, min(value) AS min, max(value) AS max, sum(value) AS sum,
    count(value) AS numbers, min(time) AS min_time, max(time) AS max_time, list(text ORDER BY text) FILTER (WHERE text IS NOT NULL) AS texts FROM points GROUP BY ALL`);
  for (const [file, ref] of Object.entries(REFERENCE)) {
    const run = runs.find((x) => x.run === ref.run);
    assert.equal(run.source, file);
    assert.deepEqual([run.log_name, run.log_type, run.duration, run.bench, run.reproducible], [ref.name, ref.type, String(ref.duration), "B12", true]);
    assert.equal(run.channels, ref.channels.length);
    ref.channels.forEach((c, i) => {
      const ch = channels.find((x) => x.run === ref.run && x.channel === i);
      assert.deepEqual([ch.mnemonic, ch.label, ch.type, ch.unit, ch.points], [c.mnemonic, c.label, c.type, c.unit, c.points], file);
      assert.deepEqual(ch.zones.map((z) => [z.id, z.label, z.min_text, z.max_text]), c.zones);
      const f = figures.find((x) => x.run === ref.run && x.channel === i) ?? { points: 0, numbers: 0, min: null, max: null, sum: null, min_time: null, max_time: null };
      assert.deepEqual([f.points, f.min_time ?? null, f.max_time ?? null], [c.points, c.min_time, c.max_time], `${file} ${c.mnemonic}`);
      if (c.type === "Float") {
        assert.equal(f.numbers, c.numbers);
        near(f.min, c.min), near(f.max, c.max), near(f.sum, c.sum);
        near(ch.min, c.min), near(ch.max, c.max);
      } else assert.deepEqual(f.texts, c.texts);
    });
  }
});

test("the issue's questions give the Python reader's answers", async () => {
  // Runs whose N was in its red zone for more than 2 s (each point counts until the next).
  const red = await sql(MAIN, `WITH z AS (SELECT run, channel, least(zones[1].min, zones[1].max) AS low, greatest(zones[1].min, zones[1].max) AS high
      FROM channels WHERE mnemonic = 'N' AND len(zones) > 0),
    p AS (SELECT run, channel, time, value, lead(time) OVER (PARTITION BY run, channel ORDER BY time, seq) AS next FROM points WHERE mnemonic = 'N')
    SELECT run, sum(next - time) AS red_ms FROM p JOIN z USING (run, channel) WHERE value BETWEEN low AND high AND next IS NOT NULL
    GROUP BY run HAVING sum(next - time) > 2000 ORDER BY run`);
  const expected = Object.values(REFERENCE).flatMap((r) => r.channels.filter((c) => c.mnemonic === "N" && c.red_ms > 2000).map((c) => ({ run: r.run, red_ms: c.red_ms })));
  assert.ok(expected.length >= 3);
  assert.deepEqual(red, expected.sort((a, b) => (a.run < b.run ? -1 : 1)));
  // Mean T_cool over the last 10 s of every run of bench B12.
  const mean = await sql(MAIN, `SELECT p.run, avg(value) AS mean FROM points p JOIN runs r USING (run)
    JOIN channels c ON c.run = p.run AND c.channel = p.channel
    WHERE r.bench = 'B12' AND p.mnemonic = 'T_cool' AND p.time >= c.max_time - 10000 GROUP BY p.run ORDER BY p.run`);
  assert.ok(mean.length >= RUNS);
  for (const m of mean) assert.ok(Number.isFinite(m.mean));
});

test("extract gives back every ingested file byte for byte", async () => {
  const runs = await sql(MAIN, "SELECT run, source FROM runs");
  for (const { run, source } of runs) {
    const out = path.join(WORK, `extract-${run}.xml`);
    const r = await lakeCmd(["extract", MAIN, run.slice(0, 10), "-o", out]);
    assert.equal(r.code, 0, r.stderr);
    assert.ok(Buffer.compare(readFileSync(out), xmlOf(source)) === 0, `${source} differs once extracted`);
  }
});

test("a log in another layout is not reproducible: extract gives the same log in the library's layout and says so", async () => {
  const dir = path.join(WORK, "layout");
  await fsp.mkdir(dir, { recursive: true });
  const original = xmlOf("odd.xml");
  await fsp.writeFile(path.join(dir, "lf.xml"), original.toString("latin1").replace(/\r\n/g, "\n"), "latin1");
  const lake = path.join(WORK, "layout-lake");
  assert.equal((await lakeCmd(["ingest", lake, dir])).code, 0);
  const [run] = await sql(lake, "SELECT run, reproducible FROM runs");
  assert.equal(run.reproducible, false);
  assert.notEqual(run.run, REFERENCE["odd.xml"].run);
  const out = path.join(WORK, "layout.xml");
  const r = await lakeCmd(["extract", lake, run.run, "-o", out]);
  assert.equal(r.code, 0);
  assert.match(r.stderr, /not the same bytes/);
  // The body in the library's layout; what stood before <Header> and after the root as the file had it.
  const back = readFileSync(out).toString("latin1");
  assert.ok(back.includes("\t<Header>\r\n"));
  assert.equal(back.replace(/\r\n/g, "\n"), original.toString("latin1").replace(/\r\n/g, "\n"));
});

test("ingesting the same files again changes nothing", async () => {
  const before = await listing(MAIN);
  const r = await lakeCmd(["ingest", MAIN, LOGS, "--json"]);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(JSON.parse(r.stdout).present, FILES.length);
  assert.deepEqual(await listing(MAIN), before);
});

test("every file is plain Parquet: a second reader gives the same columns", async () => {
  const { instance, con } = await openDuckDB();
  for (const rel of await listing(MAIN)) {
    const file = path.join(MAIN, rel);
    const buf = readFileSync(file);
    const arrayBuffer = buf.buffer.slice(buf.byteOffset, buf.byteOffset + buf.byteLength);
    const theirs = await parquetReadObjects({ file: arrayBuffer, compressors });
    const ours = await rows(con, `SELECT * FROM read_parquet('${file}', hive_partitioning = false)`);
    assert.equal(theirs.length, ours.length, rel);
    const norm = (v) => (typeof v === "bigint" ? Number(v) : v instanceof Date ? v.getTime() : Array.isArray(v) ? v.map(norm) : v && typeof v === "object" ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, norm(x)])) : v);
    for (const column of Object.keys(ours[0])) {
      const a = theirs.map((row) => norm(row[column] ?? null));
      const b = ours.map((row) => norm(row[column] ?? null));
      assert.deepEqual(a, b, `${rel}: column ${column}`);
    }
  }
  con.closeSync();
  instance.closeSync();
});

test("bad input is refused with its place; the rest is ingested and the lake keeps nothing of it", async () => {
  const dir = path.join(WORK, "mixed");
  await fsp.mkdir(dir, { recursive: true });
  await fsp.copyFile(path.join(LOGS, "odd.xml"), path.join(dir, "good.xml"));
  await fsp.writeFile(path.join(dir, "notalog.xml"), "<html><body>hello</body></html>\n");
  await fsp.writeFile(path.join(dir, "cut.xml"), xmlOf("bench_03.xml").subarray(0, 5000));
  await fsp.writeFile(path.join(dir, "text.xml"), "just text\n");
  execFileSync("mkfifo", [path.join(dir, "fifo.xml")]);
  await fsp.symlink(path.join(LOGS, "bench_04.xml"), path.join(dir, "link.xml"));
  const lake = path.join(WORK, "bad-lake");
  const r = await lakeCmd(["ingest", lake, dir, path.join(dir, "fifo.xml"), path.join(dir, "link.xml"), "--json"]);
  assert.equal(r.code, 1);
  const summary = JSON.parse(r.stdout);
  assert.equal(summary.added, 1);
  const errors = summary.errors.join("\n");
  assert.match(errors, /notalog\.xml:1:\d+: this is not a data-log file/);
  assert.match(errors, /cut\.xml:\d+:\d+: .*truncated/);
  assert.match(errors, /text\.xml:\d+:\d+: /);
  assert.match(errors, /fifo\.xml: not a regular file/);
  assert.match(errors, /link\.xml: a symbolic link/);
  assert.equal(summary.refused, 5);
  const runs = await checkEveryRunOnce(lake, [REFERENCE["odd.xml"].run]);
  assert.equal(runs.length, 1);
  assert.ok((await listing(lake)).every((f) => f.includes(runs[0].run)), "only the good run's files");
});

test("a file of another user is refused, even through a link to their folder", { skip: process.geteuid() !== 0 && "not root: the two-user case needs root to make its user" }, async () => {
  const user = "qxl-lake-other";
  try {
    execFileSync("id", [user], { stdio: "ignore" });
  } catch {
    execFileSync("useradd", ["--system", "--no-create-home", user]);
  }
  const theirs = path.join(WORK, "theirs");
  await fsp.mkdir(theirs, { recursive: true });
  await fsp.copyFile(path.join(LOGS, "bench_05.xml"), path.join(theirs, "their.xml"));
  execFileSync("chown", ["-R", `${user}:`, theirs]);
  const mine = path.join(WORK, "mine");
  await fsp.mkdir(mine, { recursive: true });
  await fsp.symlink(theirs, path.join(mine, "into"));
  const lake = path.join(WORK, "user-lake");
  const r = await lakeCmd(["ingest", lake, path.join(mine, "into", "their.xml"), "--json"]);
  assert.equal(r.code, 1);
  assert.match(JSON.parse(r.stdout).errors[0], /their\.xml: it belongs to user \d+, not to the effective user 0/);
  assert.deepEqual(await listing(lake), []);
});

test("concurrent ingesters and compactions: every run once, every point", async () => {
  const lake = path.join(WORK, "busy-lake");
  const all = FILES.map((f) => path.join(LOGS, f));
  const run = (args) => lakeCmd(args);
  const jobs = [
    run(["ingest", lake, ...all.slice(0, 9), "--jobs", "2"]),
    run(["ingest", lake, ...all.slice(4), "--jobs", "2"]),
    run(["ingest", lake, ...all.slice().reverse(), "--jobs", "1"]),
    (async () => {
      for (let i = 0; i < 4; i++) await run(["compact", lake, "--target-mb", "1"]);
    })(),
  ];
  await Promise.all(jobs);
  const expected = Object.values(REFERENCE).map((x) => x.run);
  await checkEveryRunOnce(lake, expected);
  const c = await run(["compact", lake, "--grace-hours", "0"]);
  assert.equal(c.code, 0, c.stderr);
  await checkEveryRunOnce(lake, expected);
  await steadyState(lake, expected);
});

// Once compacted, the folder read as plain Parquet (as another engine would) holds each run once.
async function steadyState(lake, expected) {
  const files = (await listing(lake)).filter((f) => !path.basename(f).startsWith(".") && !path.basename(f).startsWith("_") && f.endsWith(".parquet"));
  const { instance, con } = await openDuckDB();
  for (const table of ["runs", "points"]) {
    const list = files.filter((f) => f.startsWith(table + "/")).map((f) => `'${path.join(lake, f)}'`);
    const got = await rows(con, `SELECT run, count(*)::INTEGER AS n FROM read_parquet([${list}], union_by_name = true) GROUP BY run`);
    assert.deepEqual(got.map((g) => g.run).sort(), [...expected].sort(), table);
    if (table === "runs") assert.ok(got.every((g) => g.n === 1));
    else for (const g of got) assert.equal(g.n, Object.values(REFERENCE).find((r) => r.run === g.run).channels.reduce((n, c) => n + c.points, 0));
  }
  con.closeSync();
  instance.closeSync();
  assert.deepEqual((await listing(lake)).filter((f) => path.basename(f).startsWith(".tmp-") || path.basename(f).startsWith("_")), []);
}

test("ingest and compaction killed at random moments leave the lake whole", async () => {
  const lake = path.join(WORK, "killed-lake");
  const all = FILES.map((f) => path.join(LOGS, f));
  let seed = 24;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
  for (let i = 0; i < 14; i++) {
    const args = i % 3 === 2 ? ["compact", lake, "--target-mb", "1"] : ["ingest", lake, ...all.filter(() => random() < 0.4), "--jobs", "2"];
    const child = spawn(process.execPath, [BIN, ...args], { stdio: "ignore", env: lakeEnv });
    const exited = new Promise((resolve) => child.on("exit", resolve));
    await new Promise((resolve) => setTimeout(resolve, 150 + random() * 900));
    child.kill("SIGKILL");
    await exited;
    await checkEveryRunOnce(lake);
  }
  const r = await lakeCmd(["ingest", lake, ...all]);
  assert.equal(r.code, 0, r.stderr);
  const expected = Object.values(REFERENCE).map((x) => x.run);
  await checkEveryRunOnce(lake, expected);
  const c = await lakeCmd(["compact", lake, "--grace-hours", "0"]);
  assert.equal(c.code, 0, c.stderr);
  await steadyState(lake, expected);
});

test("tags become columns and, when asked, the partition of every table", async () => {
  const lake = path.join(WORK, "tag-lake");
  const r = await lakeCmd(["ingest", lake, path.join(LOGS, "odd.xml"), path.join(LOGS, "bench_00.xml"), "--tag", "bench=B 12/x", "--tag", "op=anna", "--partition-by", "bench"]);
  assert.equal(r.code, 0, r.stderr);
  for (const t of ["points", "channels", "runs"]) assert.deepEqual(await fsp.readdir(path.join(lake, t)), ["bench=B%2012%2Fx"]);
  assert.deepEqual(await sql(lake, "SELECT DISTINCT bench, op FROM runs"), [{ bench: "B 12/x", op: "anna" }]);
  assert.deepEqual(await sql(lake, "SELECT DISTINCT bench FROM points"), [{ bench: "B 12/x" }]);
  assert.equal((await lakeCmd(["ingest", lake, LOGS, "--partition-by", "bench"])).code, 2);
});

test("a reader that closes the pipe ends the command quietly", async () => {
  const child = spawn(process.execPath, [BIN, "sql", MAIN, "SELECT * FROM points, range(20)", "--format", "csv"], { stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  child.stdout.once("data", () => child.stdout.destroy());
  const code = await new Promise((resolve) => child.on("close", resolve));
  assert.equal(code, 1);
  assert.equal(stderr, "");
});

test("usage errors exit 2 and every command has its help", async () => {
  for (const command of ["ingest", "sql", "runs", "channels", "compact", "extract"]) {
    const h = await lakeCmd([command, "--help"]);
    assert.equal(h.code, 0);
    assert.match(h.stdout, new RegExp(`^usage: quorxmllog-lake ${command}`));
  }
  assert.equal((await lakeCmd([])).code, 2);
  assert.equal((await lakeCmd(["frobnicate"])).code, 2);
  assert.equal((await lakeCmd(["ingest", MAIN, LOGS, "--tag", "bad name=x"])).code, 2);
  assert.equal((await lakeCmd(["extract", MAIN, "abc"])).code, 2);
  assert.equal((await lakeCmd(["sql", MAIN, "SELECT nonsense FROM nowhere"])).code, 1);
  assert.equal((await lakeCmd(["sql", path.join(WORK, "main-*"), "SELECT 1"])).code, 2);
  assert.equal((await lakeCmd(["ingest", path.join(WORK, "l[ab]"), LOGS])).code, 2);
});
