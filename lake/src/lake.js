// The lake as DuckDB sees it: views over the files that are visible now (see files.js), each
// run once.
import { DuckDBInstance } from "@duckdb/node-api";
import { COLUMNS } from "./schema.js";
import { TABLES, scanTable } from "./files.js";

export const sqlString = (s) => `'${String(s).replace(/'/g, "''")}'`;
const list = (files) => `[${files.map((f) => sqlString(f.path)).join(", ")}]`;
const read = (files) => `read_parquet(${list(files)}, hive_partitioning = true, union_by_name = true, filename = true, file_row_number = true, hive_types_autocast = false)`;

export async function openDuckDB(dbPath = ":memory:", options = {}) {
  const instance = await DuckDBInstance.create(dbPath, options);
  return { instance, con: await instance.connect() };
}

export async function rows(con, sql, params) {
  const reader = await con.runAndReadAll(sql, params);
  return reader.getRowObjectsJS();
}

// The state of the lake now: each table's visible files, the committed ingests and, of two
// ingests of one run, the later (the one to ignore).
export async function snapshot(con, lake) {
  const parts = {};
  for (const t of TABLES) parts[t] = await scanTable(lake, t);
  const runFiles = parts.runs.flatMap((p) => p.files);
  const committed = runFiles.length ? await rows(con, `SELECT run, ingest FROM ${read(runFiles)}`) : [];
  const winner = new Map();
  for (const { run, ingest } of committed) if (!winner.has(run) || ingest < winner.get(run)) winner.set(run, ingest);
  const live = new Set(winner.values());
  const losers = committed.map((r) => r.ingest).filter((i) => !live.has(i));
  const all = new Set(committed.map((r) => r.ingest));
  // An ingest file is seen once its run is committed; a merged file only ever holds committed runs.
  const files = {};
  for (const t of TABLES) files[t] = parts[t].flatMap((p) => p.files).filter((f) => f.kind === "merged" || all.has(f.ingest));
  return { parts, files, winner, losers };
}

const RETRIES = 8;
const vanished = (e) => /No files found|does not exist|No such file|Cannot open file|IO Error/i.test(String(e.message));

// Creates the views runs, channels and points, then runs fn(con); a file that a compaction
// removed meanwhile makes it start again from a fresh look at the folder.
export async function withViews(lake, fn) {
  const { instance, con } = await openDuckDB();
  try {
    for (let attempt = 0; ; attempt++) {
      try {
        const snap = await snapshot(con, lake);
        const not = snap.losers.length ? ` WHERE ingest NOT IN (${snap.losers.map(sqlString).join(", ")})` : "";
        for (const t of TABLES) {
          const files = snap.files[t];
          const body = files.length
            ? `SELECT * EXCLUDE (filename, file_row_number) FROM ${read(files)}${not}`
            : `SELECT UNNEST(s) FROM (SELECT NULL::STRUCT(${COLUMNS[t]}) AS s) WHERE false`;
          await con.run(`CREATE OR REPLACE TEMP VIEW ${t} AS ${body}`);
          if (files.length) await con.run(`CREATE OR REPLACE TEMP VIEW ${t}_files AS SELECT * FROM ${read(files)}${not}`);
        }
        return await fn(con, snap);
      } catch (e) {
        if (attempt < RETRIES && vanished(e)) continue;
        throw e;
      }
    }
  } finally {
    con.closeSync();
    instance.closeSync();
  }
}
