// The log as the page holds it: the header, and per channel its header fields, its points in
// typed arrays (a 10-million-point file must fit) and the figures the channel table shows
// (kept by tally.js).
import { NUMBER, emptyTally, tallyFloat, tallyTime } from "./tally.js";

// A typed array filled while a file is read, in blocks that grow to a fixed size, then copied
// into an array of its exact length: a long channel never holds twice its size while it
// grows. A log has one pair of them, reused by each channel in turn (one is read at a time).
const FIRST_BLOCK = 64;
const LAST_BLOCK = 16384;

export class Column {
  constructor(Type) {
    this.Type = Type;
    this.blocks = [];
    this.filled = 0; // in the blocks before this.array
    this.array = new Type(FIRST_BLOCK);
    this.at = 0; // filled part of this.array
  }
  get length() {
    return this.filled + this.at;
  }
  push(x) {
    if (this.at === this.array.length) this.grow();
    this.array[this.at++] = x;
  }
  grow() {
    this.blocks.push(this.array);
    this.filled += this.array.length;
    this.array = new this.Type(Math.min(LAST_BLOCK, this.array.length * 2));
    this.at = 0;
  }
  // The values in `into` (of this.length), and the column empty again, keeping its last block.
  finish(into = new this.Type(this.length)) {
    let n = 0;
    for (const block of this.blocks) into.set(block, n), (n += block.length);
    into.set(this.array.subarray(0, this.at), n);
    this.blocks = [];
    this.filled = this.at = 0;
    return into;
  }
}

// A channel's exact arrays, cut from slabs that many channels share: 10,000 channels of 100
// points would otherwise cost 20,000 buffers and their overhead. A channel too long for a
// slab has arrays of its own.
const FIRST_SLAB = 1 << 12;
const LAST_SLAB = 1 << 17;

class Slabs {
  constructor() {
    this.slab = new Float64Array(0);
    this.used = 0;
  }
  take(n) {
    if (n > LAST_SLAB >> 2) return new Float64Array(n);
    if (this.used + n > this.slab.length) {
      this.slab = new Float64Array(Math.min(LAST_SLAB, Math.max(FIRST_SLAB, this.slab.length * 2, n)));
      this.used = 0;
    }
    return this.slab.subarray(this.used, (this.used += n));
  }
}

// What a log keeps while it is read; not a field of the log (a structured clone leaves it).
const stores = new WeakMap();
function storeOf(log) {
  if (!log) return null;
  if (!stores.has(log)) stores.set(log, { times: new Column(Float64Array), values: new Column(Float64Array), slabs: new Slabs() });
  return stores.get(log);
}

// The buffer that channels still to come may be cut from, or null: the others are whole.
export function openBuffer(log) {
  const store = stores.get(log);
  return store ? store.slabs.slab.buffer : null;
}

// The buffers behind a log's points, each once (to transfer them).
export function pointBuffers(log) {
  const buffers = new Set();
  for (const c of log.channels) for (const a of [c.t, c.v]) if (a) buffers.add(a.buffer);
  return [...buffers];
}

export function newLog() {
  return { name: "", type: "", duration: "", channels: [], complete: false };
}

// log: the log it belongs to, whose columns it fills while it is read.
export function newChannel(line, log = null) {
  const store = storeOf(log);
  return {
    line, // where its <Channel> starts, for messages
    id: "", mnemo: "", label: "", type: "", unit: "",
    legend: [], // {label, minText, maxText, min, max}
    zones: [], // {id, label, minText, maxText, min, max}
    ...emptyTally(),
    pendingText: "", // text in <Points>: a file not finalised names its point file there
    // Float: times and values of the numeric points; String: times and texts.
    times: store ? store.times : new Column(Float64Array), values: store ? store.values : new Column(Float64Array), texts: [],
    sorted: true, lastTime: -Infinity,
    done: false,
    // Set later; named here so that every channel has one shape (10,000 of them stay small).
    t: null, v: null, minFrom: -1, minTo: -1, maxFrom: -1, maxTo: -1, textPending: false,
  };
}

// One point as the file gives it: its time, and the text of its value.
export function addPoint(channel, t, value) {
  if (channel.type === "Float") {
    const v = tallyFloat(channel, t, value);
    if (Number.isNaN(v)) return;
    channel.values.push(v);
  } else {
    tallyTime(channel, t);
    channel.texts.push(value);
  }
  if (t < channel.lastTime) channel.sorted = false;
  channel.lastTime = t;
  channel.times.push(t);
}

// Called once per channel when its element ends (or when reading stopped inside it).
export function finishChannel(channel, log = null) {
  if (channel.done) return;
  channel.done = true;
  const store = storeOf(log);
  const take = (column) => column.finish(store ? store.slabs.take(column.length) : undefined);
  const t = take(channel.times);
  const v = channel.type === "Float" ? take(channel.values) : null;
  if (channel.type !== "Float") channel.values.finish(); // no value was pushed: kept for the next
  let texts = channel.texts;
  if (!channel.sorted) {
    // Points keep the order the host gave; the plot needs them by time (stable for equal times).
    const order = Array.from(t.keys()).sort((a, b) => t[a] - t[b] || a - b);
    t.set(Float64Array.from(order, (i) => t[i]));
    if (v) v.set(Float64Array.from(order, (i) => v[i]));
    else texts = order.map((i) => texts[i]);
  }
  channel.t = t;
  channel.v = v;
  channel.texts = texts;
  channel.times = channel.values = null;
  for (const bands of [channel.legend, channel.zones]) for (const band of bands) setBounds(band);
}

// A legend entry's or a zone's numbers from its texts (NaN where a text is no number); either
// order of the bounds draws the same band.
export function setBounds(band) {
  band.min = NUMBER.test(band.minText) ? Number(band.minText) : NaN;
  band.max = NUMBER.test(band.maxText) ? Number(band.maxText) : NaN;
  if (band.min > band.max) [band.min, band.max] = [band.max, band.min];
  return band;
}

// The legend entry whose interval holds the value: lower bound included, upper bound
// excluded but for the last entry that ends there.
export function legendLabel(channel, value) {
  let hit = null;
  for (const entry of channel.legend) {
    if (value >= entry.min && value < entry.max) return entry.label;
    if (value === entry.max) hit = entry.label;
  }
  return hit;
}
