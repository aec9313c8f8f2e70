// The log of the live page as the watcher's events build it: its header, its channels with
// their bands, and their points kept sorted by time in arrays that grow.
import { newLog, newChannel, setBounds } from "./model.js";
import { upperBound } from "./decimate.js";
import { tallyFloat, tallyTime } from "./tally.js";

// Float64Array that grows by a quarter: at most 1.25 times what it holds between growths,
// so that a point costs at most 20 bytes (time and value) however long the run.
class Growing {
  constructor() {
    this.array = new Float64Array(64);
    this.length = 0;
  }
  push(x) {
    if (this.length === this.array.length) this.grow();
    this.array[this.length++] = x;
  }
  insert(at, x) {
    if (this.length === this.array.length) this.grow();
    this.array.copyWithin(at + 1, at, this.length++);
    this.array[at] = x;
  }
  grow() {
    const next = new Float64Array(Math.max(64, Math.ceil(this.array.length * 1.25)));
    next.set(this.array);
    this.array = next;
  }
  view() {
    return this.array.subarray(0, this.length);
  }
}

function liveChannel(d) {
  const c = newChannel(0);
  Object.assign(c, { id: d.id, mnemo: d.mnemo, label: d.label, type: d.type, unit: d.unit });
  c.times = c.values = null;
  c.done = true;
  c.lt = new Growing();
  c.lv = c.type === "Float" ? new Growing() : null;
  c.t = c.lt.view();
  c.v = c.lv ? c.lv.view() : null;
  c.texts = [];
  c.summary = null; // data that grows is decimated without the block summary
  return c;
}

function band(d) {
  const b = { label: d.label, minText: d.min, maxText: d.max };
  if (d.id !== undefined) b.id = d.id;
  return setBounds(b);
}

// One point of the stream; kept sorted by time (a host may go back in time: then stable).
function addPoint(c, t, text) {
  let value = 0;
  if (c.type === "Float") {
    value = tallyFloat(c, t, text);
    if (Number.isNaN(value)) return;
  } else {
    tallyTime(c, t);
  }
  if (t >= c.lastTime) {
    c.lastTime = t;
    c.lt.push(t);
    if (c.lv) c.lv.push(value);
    else c.texts.push(text);
    return;
  }
  const at = upperBound(c.lt.view(), t);
  c.lt.insert(at, t);
  if (c.lv) c.lv.insert(at, value);
  else c.texts.splice(at, 0, text);
}

export class LiveLog {
  constructor() {
    this.log = newLog();
    this.byId = new Map();
    this.added = []; // channels declared since the page last took them
  }

  header(d) {
    Object.assign(this.log, { name: d.name, type: d.type, duration: d.duration });
  }

  channel(d) {
    if (this.byId.has(d.id)) return;
    const c = liveChannel(d);
    this.log.channels.push(c);
    this.byId.set(c.id, c);
    this.added.push(c);
  }

  legend(d) {
    const c = this.byId.get(d.channel);
    if (c) c.legend.push(band(d));
  }

  zone(d) {
    const c = this.byId.get(d.channel);
    if (c) c.zones.push(band(d));
  }

  // A batch: {id: {t, v}} of channels declared before; each of them is also given to
  // received(t). Returns how many points were added.
  points(d, received) {
    let n = 0;
    for (const id in d) {
      const c = this.byId.get(id);
      if (!c) continue;
      const { t, v } = d[id];
      for (let i = 0; i < t.length; i++) addPoint(c, t[i], v[i]);
      n += t.length;
      if (received) received(t);
    }
    return n;
  }

  // Takes the channels declared since the last call.
  takeAdded() {
    const added = this.added;
    this.added = [];
    return added;
  }

  // The channels' arrays as they are now (an array that grew is a new one).
  refreshViews() {
    for (const c of this.log.channels) {
      c.t = c.lt.view();
      if (c.lv) c.v = c.lv.view();
    }
  }

  // Every point the page holds, per channel: times and values (Float) or texts (String).
  allPoints() {
    const all = {};
    for (const c of this.log.channels) all[c.id] = { t: Array.from(c.lt.view()), v: c.lv ? Array.from(c.lv.view()) : c.texts.slice(), notNumbers: c.notNumbers, points: c.points };
    return all;
  }

  bytes() {
    let bytes = 0, points = 0;
    for (const c of this.log.channels) (bytes += c.lt.array.byteLength + (c.lv ? c.lv.array.byteLength : 0)), (points += c.points);
    return { bytes, points };
  }
}
