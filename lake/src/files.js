// The lake's files and the protocol that lets many writers share a folder without an index.
//
// LAKE/{points,channels,runs}/KEY=VALUE/NAME.parquet, hive-style. An ingest writes
// i-<ingest>.parquet into each table (ingest: a fresh unique id that starts with the run id),
// each under a hidden temporary name renamed into place, the runs file last: that file is the
// commit. A compaction writes its merged c-<id>.parquet the same way, after a _compact-<id>.json
// record of the files it replaces; once the merged file is in place the record makes those
// files invisible, then they are removed, then the record.
import { randomBytes } from "node:crypto";
import { promises as fsp } from "node:fs";
import path from "node:path";

export const TABLES = ["points", "channels", "runs"];
export const freshId = () => `${Date.now().toString(36).padStart(9, "0")}${randomBytes(8).toString("hex")}`;
export const ingestId = (run) => `${run}-${freshId()}`;

// An ingest file's name gives its run and ingest; a merged file's, nothing.
export function parseName(name) {
  let m = /^i-(([0-9a-f]{16})-[0-9a-z]{25})\.parquet$/.exec(name);
  if (m) return { kind: "ingest", ingest: m[1], run: m[2] };
  m = /^c-([0-9a-z]{25})\.parquet$/.exec(name);
  if (m) return { kind: "merged", id: m[1] };
  m = /^_compact-([0-9a-z]{25})\.json$/.exec(name);
  if (m) return { kind: "record", id: m[1] };
  return null;
}

// Hive's escaping of a partition value: what is not plain in a path is %XX.
export const partitionValue = (s) => s.replace(/[^A-Za-z0-9._-]/g, (c) => [...Buffer.from(c)].map((b) => `%${b.toString(16).toUpperCase().padStart(2, "0")}`).join(""));

async function entries(dir) {
  try {
    return await fsp.readdir(dir, { withFileTypes: true });
  } catch (e) {
    if (e.code === "ENOENT") return [];
    throw e;
  }
}

// The partitions of a table and what each holds: its visible files, the records of
// compactions and what they hide.
export async function scanTable(lake, table) {
  const root = path.join(lake, table);
  const parts = [];
  for (const d of await entries(root)) {
    if (!d.isDirectory() || !/^[A-Za-z_][A-Za-z0-9_]*=/.test(d.name)) continue;
    const dir = path.join(root, d.name);
    const names = (await entries(dir)).filter((e) => e.isFile()).map((e) => e.name);
    const present = new Set(names);
    const hidden = new Set();
    const records = [];
    for (const name of names) {
      const p = parseName(name);
      if (p?.kind !== "record") continue;
      let record;
      try {
        record = JSON.parse(await fsp.readFile(path.join(dir, name), "utf8"));
      } catch {
        continue; // removed meanwhile, or never whole: written under a temporary name first
      }
      records.push({ name, ...record });
      if (present.has(record.merged)) for (const s of record.sources) hidden.add(s);
    }
    const files = [];
    for (const name of names) {
      const p = parseName(name);
      if (!p || p.kind === "record" || hidden.has(name)) continue;
      files.push({ name, path: path.join(dir, name), ...p });
    }
    parts.push({ dir, key: d.name, files, records, hidden, names });
  }
  return parts;
}

// Writes a file under a hidden temporary name beside its final one, then renames it into place.
export async function placeFile(finalPath, write) {
  const temp = path.join(path.dirname(finalPath), `.tmp-${freshId()}-${path.basename(finalPath)}`);
  try {
    await write(temp);
    await fsp.rename(temp, finalPath);
  } catch (e) {
    await fsp.rm(temp, { force: true });
    throw e;
  }
}
