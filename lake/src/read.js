// A log file read as a stream through the viewer's reader into a sink that hands each channel's
// points on in blocks, so that memory does not grow with the size of the log.
import { createHash } from "node:crypto";
import { constants, promises as fsp } from "node:fs";
import { createGunzip } from "node:zlib";
import { ByteReader, LogError } from "../../viewer/src/reader.js";
import { NUMBER, newChannel, newLog } from "../../viewer/src/model.js";
import { fixed, pointXml } from "./xml.js";

export const BLOCK = 1 << 16;
const CHUNK = 1 << 20;
const PREFIX_MAX = 1 << 20; // more before <Header> than this is kept only in the hash
const TAIL = 4096;

export class RefusedError extends Error {}

// A column of the model's shape whose full blocks go to the channel's flush.
class BlockColumn {
  constructor(channel) {
    this.channel = channel;
    this.array = new Float64Array(BLOCK);
    this.at = 0;
    this.full = null;
  }
  push(x) {
    if (this.at === this.array.length) this.grow();
    this.array[this.at++] = x;
  }
  grow() {
    this.full = this.array;
    this.array = this.spare || new Float64Array(BLOCK);
    this.spare = null;
    this.at = 0;
    this.channel.flushFull();
  }
}

// on: { channel(c) at its first point or its end, block(c, times, values, count, texts, base),
//       end(c), bytes(buf) and text(s): each point as the file has it when it is the library's
//       own line, else as the library would write it }. texts: Map of index in the channel -> text, for the points whose value alone
// does not give back the file's text (every String point, a Float one not in "%f").
export function streamingSink(on) {
  const begin = (c) => {
    if (!c.started) (c.started = true), on.channel(c);
  };
  function flush(c, times, values, count) {
    begin(c);
    if (!count) return;
    const texts = new Map();
    for (const [i, s] of c.pending) if (i < c.base + count) texts.set(i, s), c.pending.delete(i);
    on.block(c, times, values, count, texts, c.base);
    c.base += count;
  }
  return {
    newLog() {
      return (on.log = newLog());
    },
    newChannel(line) {
      const c = newChannel(line);
      c.times = new BlockColumn(c);
      c.values = new BlockColumn(c);
      c.base = 0;
      c.pending = new Map();
      c.started = false;
      c.odd = (channel, index, text) => channel.pending.set(index, text);
      c.span = (channel, buf, from, to) => (begin(channel), on.bytes(buf.subarray(from, to)));
      c.pointLine = (channel, t, v, text) => (begin(channel), on.text(pointXml(t, v, text)));
      c.flushFull = () => {
        if (!c.times.full || !c.values.full) return;
        flush(c, c.times.full, c.values.full, BLOCK);
        c.times.spare = c.times.full;
        c.values.spare = c.values.full;
        c.times.full = c.values.full = null;
      };
      return c;
    },
    addPoint(c, t, value) {
      c.points++;
      if (t < c.tMin) c.tMin = t;
      if (t > c.tMax) c.tMax = t;
      const index = c.points - 1;
      if (c.type === "Float" && NUMBER.test(value)) {
        const v = +value;
        if (v < c.min) (c.min = v), (c.minText = value);
        if (v > c.max) (c.max = v), (c.maxText = value);
        const odd = fixed(v) !== value || Object.is(v, -0);
        if (odd) c.pending.set(index, value);
        c.pointLine(c, t, v, odd ? value : null);
        c.values.push(v);
      } else {
        if (c.type === "Float") c.notNumbers++;
        c.pending.set(index, value);
        c.pointLine(c, t, NaN, value);
        c.values.push(NaN);
      }
      if (t < c.lastTime) c.sorted = false;
      c.lastTime = t;
      c.times.push(t);
    },
    finishChannel(c) {
      if (c.done) return;
      c.done = true;
      flush(c, c.times.array, c.values.array, c.times.at);
      c.times = c.values = c.pending = null; // a channel's blocks go with it
      on.end(c);
    },
  };
}

// Opens a file to read only when it is a regular file of the effective user, without following
// a link or blocking on a FIFO, checked on the open descriptor.
export async function openOwn(path) {
  let fh;
  try {
    fh = await fsp.open(path, constants.O_RDONLY | constants.O_NOFOLLOW | constants.O_NONBLOCK);
  } catch (e) {
    if (e.code === "ELOOP") throw new RefusedError(`${path}: a symbolic link; only regular files are read`);
    throw new RefusedError(`${path}: ${e.code === "ENOENT" ? "no such file" : e.message}`);
  }
  const st = await fh.stat();
  const why = !st.isFile() ? "not a regular file" : st.uid !== process.geteuid() ? `it belongs to user ${st.uid}, not to the effective user ${process.geteuid()}` : null;
  if (why) {
    await fh.close();
    throw new RefusedError(`${path}: ${why}; only the user's own regular files are read`);
  }
  return { fh, size: st.size };
}

async function* chunksOf(fh, info) {
  const head = Buffer.alloc(2);
  const { bytesRead } = await fh.read(head, 0, 2, 0);
  if (bytesRead === 2 && head[0] === 0x1f && head[1] === 0x8b) {
    info.gzip = true;
    const gunzip = fh.createReadStream({ start: 0, highWaterMark: CHUNK, autoClose: false }).pipe(createGunzip({ chunkSize: CHUNK }));
    for await (const chunk of gunzip) yield chunk;
    return;
  }
  let position = 0;
  for (;;) {
    const buf = Buffer.allocUnsafe(CHUNK);
    const { bytesRead: n } = await fh.read(buf, 0, CHUNK, position);
    if (!n) return;
    position += n;
    yield buf.subarray(0, n);
  }
}

// Reads path into on (see streamingSink). Resolves with { log, hash, bytes, size, prefix, suffix,
// gzip }; rejects with a LogError (line, column) or a RefusedError.
export async function readLogFile(path, on) {
  const { fh, size } = await openOwn(path);
  const hash = createHash("sha256");
  const reader = new ByteReader({ sink: streamingSink(on) });
  let bytes = 0;
  let head = [];
  let headBytes = 0;
  let prefix = null;
  let tail = Buffer.alloc(0);
  const info = { gzip: false };
  try {
    for await (const chunk of chunksOf(fh, info)) {
      hash.update(chunk);
      bytes += chunk.length;
      if (prefix === null && headBytes < PREFIX_MAX + 16) {
        head.push(chunk);
        headBytes += chunk.length;
        const all = Buffer.concat(head);
        const at = all.indexOf("<Header>");
        if (at >= 0) on.prefix = prefix = all.subarray(0, at > 0 && all[at - 1] === 9 ? at - 1 : at).toString("utf8");
        head = [all];
      }
      tail = Buffer.concat([tail, chunk.subarray(-TAIL)]).subarray(-TAIL);
      reader.write(chunk);
    }
    reader.end();
  } catch (e) {
    if (e instanceof LogError || e instanceof RefusedError) throw e;
    const p = reader.reader.parser;
    throw new LogError(`the file could not be read: ${String(e.message || e).replace(/\.$/, "")}`, p.line, p.column);
  } finally {
    await fh.close();
  }
  const end = tail.lastIndexOf("</ECUDataLogFile>");
  const suffix = end >= 0 ? tail.subarray(end + "</ECUDataLogFile>".length).toString("utf8") : "";
  return { log: reader.log, hash: hash.digest("hex"), bytes, size, prefix: prefix ?? "", suffix, gzip: info.gzip };
}
