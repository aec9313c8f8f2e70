// A run written back as a log: the bytes the library writes, from the tables.
import { promises as fsp } from "node:fs";
import path from "node:path";
import { CHANNEL_END, LOG_END, channelStartXml, headerXml, pointXml } from "./xml.js";
import { rows, sqlString } from "./lake.js";
import { freshId } from "./files.js";

// run: a run id or a prefix of one; resolves with the runs row, or throws naming the choices.
export async function findRun(con, run) {
  const found = await rows(con, `SELECT * FROM runs WHERE starts_with(run, ${sqlString(run)}) ORDER BY run`);
  if (found.length === 1) return found[0];
  if (!found.length) throw new Error(`no run ${run} in the lake`);
  throw new Error(`${run} names ${found.length} runs: ${found.map((r) => r.run).join(", ")}`);
}

export async function extractRun(con, run, out) {
  const r = await findRun(con, run);
  const channels = await rows(con, `SELECT * FROM channels WHERE run = ${sqlString(r.run)} ORDER BY channel`);
  const temp = path.join(path.dirname(out), `.tmp-${freshId()}-${path.basename(out)}`);
  const fh = await fsp.open(temp, "wx", 0o644);
  try {
    let buffer = [];
    let size = 0;
    const put = async (s) => {
      buffer.push(s);
      size += s.length;
      if (size >= 1 << 20) await fh.write(buffer.join("")), (buffer = []), (size = 0);
    };
    await put(r.prefix + headerXml({ name: r.log_name, type: r.log_type, duration: r.duration }));
    const result = await con.stream(
      `SELECT channel, time, value, text FROM points_files WHERE run = ${sqlString(r.run)} ORDER BY channel, seq NULLS FIRST, filename, file_row_number`,
    );
    let at = -1; // the channel whose points are being written
    const next = async (upTo) => {
      for (; at < upTo; ) {
        if (at >= 0) await put(CHANNEL_END);
        at++;
        if (at < channels.length) await put(channelStartXml(channelOf(channels[at])));
      }
    };
    for (;;) {
      const chunk = await result.fetchChunk();
      if (!chunk || chunk.rowCount === 0) break;
      const [c, t, v, x] = [0, 1, 2, 3].map((k) => chunk.getColumnValues(k));
      let lines = "";
      for (let i = 0; i < c.length; i++) {
        if (c[i] !== at) await put(lines), (lines = ""), await next(c[i]);
        lines += pointXml(Number(t[i]), v[i], x[i]);
      }
      await put(lines);
    }
    await next(channels.length);
    await put(LOG_END + r.suffix);
    await fh.write(buffer.join(""));
    await fh.close();
    await fsp.rename(temp, out);
  } catch (e) {
    await fh.close().catch(() => {});
    await fsp.rm(temp, { force: true });
    throw e;
  }
  return r;
}

const channelOf = (c) => ({
  id: c.id, mnemo: c.mnemonic, label: c.label, type: c.type, unit: c.unit,
  legend: (c.legend || []).map((e) => ({ label: e.label, minText: e.min_text, maxText: e.max_text })),
  zones: (c.zones || []).map((e) => ({ id: e.id, label: e.label, minText: e.min_text, maxText: e.max_text })),
});
