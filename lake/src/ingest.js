// One log into the lake: read as a stream into a private DuckDB database on disk (the Appender,
// in chunks), then one COPY a table into a file placed under a fresh name; the runs file last.
import { createHash } from "node:crypto";
import { promises as fsp } from "node:fs";
import os from "node:os";
import path from "node:path";
import { DOUBLE, DuckDBDataChunk, INTEGER, VARCHAR } from "@duckdb/node-api";
import { readLogFile } from "./read.js";
import { CHANNEL_END, LOG_END, channelStartXml, headerXml } from "./xml.js";
import { COLUMNS, splitColumns } from "./schema.js";
import { ingestId, partitionValue as partitionValueOf, placeFile, scanTable } from "./files.js";
import { openDuckDB, rows, sqlString } from "./lake.js";

const VECTOR = 2048;
export const PARQUET = "FORMAT parquet, COMPRESSION zstd, COMPRESSION_LEVEL 1, ROW_GROUP_SIZE 122880, PARQUET_VERSION v2";

const numberOrNull = (s) => (/^\s*[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?\s*$/.test(s) ? Number(s) : null);
const finite = (x) => (Number.isFinite(x) ? x : null);

function noneValid(vector) {
  vector.validity.setItemValid(0, false);
  vector.validity.data.fill(0n);
}

// Is this run committed in the lake? (Any runs file, ingest or merged, that names it.)
async function committedIngests(con, lake, run) {
  const files = (await scanTable(lake, "runs")).flatMap((p) => p.files).filter((f) => f.kind === "merged" || f.run === run);
  if (!files.length) return [];
  const list = files.map((f) => sqlString(f.path)).join(", ");
  return (await rows(con, `SELECT ingest FROM read_parquet([${list}], union_by_name = true) WHERE run = ${sqlString(run)}`)).map((r) => r.ingest);
}

// options: { tags: {name: value}, partitionBy: tag name or null, now: Date, onBytes(n) }.
// Resolves with { status: "added" | "present" | "duplicate", run, ingest, points, channels, bytes }.
export async function ingestFile(lake, file, { tags = {}, partitionBy = null, now = new Date(), memoryLimit = "192MB", threads = 2 } = {}) {
  const work = await fsp.mkdtemp(path.join(os.tmpdir(), "qxl-lake-"));
  const { instance, con } = await openDuckDB(":memory:", {
    memory_limit: memoryLimit,
    threads: String(threads),
    temp_directory: path.join(work, "spill"),
    preserve_insertion_order: "true",
  });
  try {
    // Compressed in memory: a large log's rows stay within the memory limit instead of spilling.
    await con.run("ATTACH ':memory:' AS work (COMPRESS)");
    await con.run("USE work");
    await con.run("CREATE TABLE p (channel INTEGER, seq INTEGER, time DOUBLE, value DOUBLE, text VARCHAR)");
    const points = await con.createAppender("p");
    const hash = createHash("sha256");
    let pendingXml = "";
    const canonical = {
      update(s) {
        pendingXml += s;
        if (pendingXml.length > 1 << 16) hash.update(pendingXml), (pendingXml = "");
      },
      bytes(b) {
        if (pendingXml) hash.update(pendingXml), (pendingXml = "");
        hash.update(b);
      },
      digest() {
        if (pendingXml) hash.update(pendingXml), (pendingXml = "");
        return hash.digest("hex");
      },
    };
    let ordinal = 0;
    let log = null;
    const channels = [];
    const on = {
      channel(c) {
        if (ordinal === 0 && !on.headerDone) canonical.update((on.prefix ?? "") + headerXml(on.log)), (on.headerDone = true);
        c.ordinal = ordinal++;
        c.first = null;
        canonical.update(channelStartXml(c));
      },
      block(c, times, values, count, odd, base) {
        if (c.first === null) c.first = times[0];
        c.last = times[count - 1];
        for (let from = 0; from < count; from += VECTOR) {
          const n = Math.min(VECTOR, count - from);
          const chunk = DuckDBDataChunk.create([INTEGER, INTEGER, DOUBLE, DOUBLE, VARCHAR], n);
          const [ch, seq, time, value, text] = [0, 1, 2, 3, 4].map((k) => chunk.getColumnVector(k));
          ch.items.fill(c.ordinal);
          for (let i = 0; i < n; i++) seq.items[i] = base + from + i;
          time.items.set(times.subarray(from, from + n));
          value.items.set(values.subarray(from, from + n));
          // Validity masks set a word at a time: a bit a row through the vectors' own calls is slow.
          if (c.type !== "Float") noneValid(value);
          else if (c.notNumbers) for (let i = 0; i < n; i++) if (Number.isNaN(values[from + i])) value.setItem(i, null);
          noneValid(text);
          if (odd.size) for (let i = 0, at = base + from; i < n; i++) {
            const s = odd.get(at + i);
            if (s !== undefined) text.setItem(i, s);
          }
          for (const v of [ch, seq, time, value, text]) v.flush();
          points.appendDataChunk(chunk);
        }
      },
      bytes: (b) => canonical.bytes(b),
      text: (s) => canonical.update(s),
      end(c) {
        if (!c.started) return;
        canonical.update(CHANNEL_END);
        channels.push(c);
      },
    };
    const read = await readLogFile(file, on);
    points.closeSync();
    log = read.log;
    if (!on.headerDone) canonical.update((on.prefix ?? "") + headerXml(log));
    canonical.update(LOG_END + read.suffix);
    const fileHash = read.hash;
    const run = fileHash.slice(0, 16);
    const reproducible = canonical.digest() === fileHash;
    const total = channels.reduce((n, c) => n + c.points, 0);
    const result = { run, hash: fileHash, points: total, channels: channels.length, bytes: read.bytes, size: read.size, reproducible };
    if ((await committedIngests(con, lake, run)).length) return { status: "present", ...result };

    const chColumns = COLUMNS.channels.split(", ").slice(2).join(", ");
    await con.run(`CREATE TABLE ch (${chColumns})`);
    const json = channels.map((c) =>
      JSON.stringify({
        channel: c.ordinal, id: c.id, mnemonic: c.mnemo, label: c.label, type: c.type, unit: c.unit,
        legend: c.legend.map((e) => ({ label: e.label, min_text: e.minText, max_text: e.maxText, min: numberOrNull(e.minText), max: numberOrNull(e.maxText) })),
        zones: c.zones.map((e) => ({ id: e.id, label: e.label, min_text: e.minText, max_text: e.maxText, min: numberOrNull(e.minText), max: numberOrNull(e.maxText) })),
        points: c.points, not_numbers: c.notNumbers, first_time: c.first, last_time: c.points ? c.lastTime : null,
        min_time: c.points ? c.tMin : null, max_time: c.points ? c.tMax : null,
        min: finite(c.min), max: finite(c.max), min_text: Number.isFinite(c.min) ? c.minText : null, max_text: Number.isFinite(c.max) ? c.maxText : null,
        time_ordered: c.sorted,
      }),
    );
    const jsonPath = path.join(work, "channels.json");
    await fsp.writeFile(jsonPath, json.join("\n") + "\n");
    if (json.length) await con.run(`INSERT INTO ch SELECT * FROM read_json(${sqlString(jsonPath)}, format = 'newline_delimited', columns = {${splitColumns(chColumns).map(([n, t]) => `${n}: ${sqlString(t)}`).join(", ")}})`);

    const ingest = ingestId(run);
    const key = partitionBy ? `${partitionBy}=${partitionValueOf(tags[partitionBy])}` : `day=${now.toISOString().slice(0, 10)}`;
    const tagColumns = Object.entries(tags).filter(([k]) => k !== partitionBy);
    const runSql = `SELECT ${sqlString(run)} AS run, ${sqlString(ingest)} AS ingest, ${sqlString(fileHash)} AS hash,
      ${sqlString(path.basename(file))} AS source, ${read.size}::BIGINT AS source_size, ${read.bytes}::BIGINT AS xml_size, ${read.gzip}::BOOLEAN AS gzip,
      ${sqlString(log.name)} AS log_name, ${sqlString(log.type)} AS log_type, ${sqlString(log.duration)} AS duration,
      ${channels.length}::INTEGER AS channels, ${total}::BIGINT AS points, ${sqlString(now.toISOString())}::TIMESTAMP AS ingested_at,
      ${reproducible} AS reproducible, ${sqlString(read.prefix)} AS prefix, ${sqlString(read.suffix)} AS suffix
      ${tagColumns.map(([k, v]) => `, ${sqlString(v)} AS "${k}"`).join("")}`;
    const target = (table) => path.join(lake, table, key, `i-${ingest}.parquet`);
    for (const table of ["points", "channels", "runs"]) await fsp.mkdir(path.dirname(target(table)), { recursive: true });
    const copy = (select) => (temp) => con.run(`COPY (${select}) TO ${sqlString(temp)} (${PARQUET})`);
    const head = `${sqlString(run)} AS run, ${sqlString(ingest)} AS ingest`;
    // Rows went in by channel, then as the file has them: in order already where time never goes back.
    const mnemonics = `[${channels.map((c) => sqlString(c.mnemo)).join(", ")}]::VARCHAR[]`;
    const unordered = channels.filter((c) => !c.sorted).map((c) => c.ordinal);
    const seq = unordered.length ? `CASE WHEN list_contains([${unordered.join(", ")}], channel) THEN seq END` : "NULL::INTEGER";
    await placeFile(target("points"), copy(`SELECT ${head}, channel, (${mnemonics})[channel + 1] AS mnemonic, time::BIGINT AS time, value, text,
      ${seq} AS seq FROM p ${unordered.length ? "ORDER BY channel, time, p.seq" : ""}`));
    await placeFile(target("channels"), copy(`SELECT ${head}, * FROM ch ORDER BY channel`));
    await placeFile(target("runs"), copy(runSql));
    // Two ingests of one content at once: the later one (by id) takes itself back.
    const others = (await committedIngests(con, lake, run)).filter((i) => i !== ingest);
    if (others.some((i) => i < ingest)) {
      for (const table of ["runs", "channels", "points"]) await fsp.rm(target(table), { force: true });
      return { status: "duplicate", ...result };
    }
    return { status: "added", ingest, partition: key, ...result };
  } finally {
    con.closeSync();
    instance.closeSync();
    await fsp.rm(work, { recursive: true, force: true });
  }
}
