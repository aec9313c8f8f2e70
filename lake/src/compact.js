// Merges the small files of each partition into files of about the target size, while ingests
// go on. A partition is compacted by one process at a time (a _compacting folder made with
// mkdir); what a killed ingest or compaction left is cleared once older than the grace time.
import { promises as fsp } from "node:fs";
import path from "node:path";
import { TABLES, freshId, placeFile } from "./files.js";
import { openDuckDB, snapshot, sqlString } from "./lake.js";
import { PARQUET } from "./ingest.js";

// Compaction merges and removes only the effective user's own regular files: in a lake that
// several users share, the others' files stay as they are.
async function own(file) {
  const st = await fsp.lstat(file).catch(() => null);
  return st && st.isFile() && st.uid === process.geteuid() ? st : null;
}
const removeOwn = async (file) => ((await own(file)) ? (await fsp.rm(file, { force: true }), true) : false);

async function age(file) {
  try {
    return Date.now() - (await fsp.stat(file)).mtimeMs;
  } catch {
    return -1;
  }
}

async function lock(dir, graceMs) {
  const at = path.join(dir, "_compacting");
  for (let i = 0; i < 2; i++) {
    try {
      await fsp.mkdir(at);
      return at;
    } catch (e) {
      if (e.code !== "EEXIST") throw e;
      const st = await fsp.lstat(at).catch(() => null);
      if ((await age(at)) < graceMs || !st || !st.isDirectory() || st.uid !== process.geteuid()) return null;
      await fsp.rm(at, { recursive: true, force: true });
    }
  }
  return null;
}

export async function compact(lake, { targetBytes = 128 << 20, graceMs = 24 * 3600e3, log = () => {} } = {}) {
  const { instance, con } = await openDuckDB(":memory:", { memory_limit: "512MB" });
  const report = { merged: 0, files: 0, removed: 0, busy: 0 };
  try {
    let snap = await snapshot(con, lake);
    const losers = new Set(snap.losers);
    // The later of two ingests of one content: runs file first, so its other files are no longer seen.
    for (const t of ["runs", "channels", "points"])
      for (const part of snap.parts[t])
        for (const f of part.files) if (f.kind === "ingest" && losers.has(f.ingest) && (await removeOwn(f.path))) report.removed++;
    snap = await snapshot(con, lake);
    for (const t of TABLES) {
      for (const part of snap.parts[t]) {
        const held = await lock(part.dir, graceMs);
        if (!held) {
          report.busy++;
          continue;
        }
        try {
          // A compaction that was killed: with its merged file in place, finish its removals;
          // without it, its record is dropped once old (a live one renames within seconds).
          for (const r of part.records) {
            if (part.names.includes(r.merged)) {
              for (const s of r.sources) await removeOwn(path.join(part.dir, s));
              await removeOwn(path.join(part.dir, r.name));
            } else if ((await age(path.join(part.dir, r.name))) > graceMs) await removeOwn(path.join(part.dir, r.name));
          }
          for (const name of part.names) {
            const full = path.join(part.dir, name);
            const orphan = name.startsWith(".tmp-") || (/^i-/.test(name) && !snap.files[t].some((f) => f.path === full) && !part.hidden.has(name));
            if (orphan && (await age(full)) > graceMs && (await removeOwn(full))) report.removed++;
          }
          const visible = new Set(snap.files[t].map((f) => f.path));
          const small = [];
          for (const f of part.files) {
            if (!visible.has(f.path)) continue;
            const st = await own(f.path);
            if (st && st.size < targetBytes * 0.75) small.push({ ...f, size: st.size });
          }
          small.sort((a, b) => a.size - b.size);
          const groups = [];
          let group = [], bytes = 0;
          for (const f of small) {
            if (group.length && bytes + f.size > targetBytes) groups.push(group), (group = []), (bytes = 0);
            group.push(f), (bytes += f.size);
          }
          if (group.length) groups.push(group);
          for (const g of groups) {
            if (g.length < 2) continue;
            await mergeGroup(con, part.dir, g, snap.losers);
            report.merged++;
            report.files += g.length;
            log(`${t}/${part.key}: ${g.length} files merged`);
          }
        } finally {
          await fsp.rm(held, { recursive: true, force: true });
        }
      }
    }
  } finally {
    con.closeSync();
    instance.closeSync();
  }
  return report;
}

async function mergeGroup(con, dir, group, losers) {
  const id = freshId();
  const merged = `c-${id}.parquet`;
  const list = group.map((f) => sqlString(f.path)).join(", ");
  const not = losers.length ? `WHERE ingest NOT IN (${losers.map(sqlString).join(", ")})` : "";
  // A run's rows come from one file: kept in that file's order.
  const order = "run, ingest, filename, file_row_number";
  const temp = path.join(dir, `.tmp-${id}-${merged}`);
  try {
    await con.run(`COPY (SELECT * EXCLUDE (filename, file_row_number) FROM read_parquet([${list}], hive_partitioning = false,
      union_by_name = true, filename = true, file_row_number = true) ${not} ORDER BY ${order}) TO ${sqlString(temp)} (${PARQUET})`);
    // The record first: once the merged file is in place, its sources are no longer seen.
    const record = JSON.stringify({ merged, sources: group.map((f) => path.basename(f.path)) });
    await placeFile(path.join(dir, `_compact-${id}.json`), (p) => fsp.writeFile(p, record));
    await fsp.rename(temp, path.join(dir, merged));
  } catch (e) {
    await fsp.rm(temp, { force: true });
    throw e;
  }
  for (const f of group) await fsp.rm(f.path, { force: true });
  await fsp.rm(path.join(dir, `_compact-${id}.json`), { force: true });
}
