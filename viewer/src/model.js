// The log as the page holds it: the header, and per channel its header fields, its points in
// typed arrays (a 10-million-point file must fit) and the figures the channel table shows.

// A typed array that grows by doubling while a file is read, then is cut to its length.
export class Column {
  constructor(Type, capacity = 1024) {
    this.Type = Type;
    this.array = new Type(capacity);
    this.length = 0;
  }
  push(x) {
    if (this.length === this.array.length) {
      const bigger = new this.Type(this.array.length * 2);
      bigger.set(this.array);
      this.array = bigger;
    }
    this.array[this.length++] = x;
  }
  // The filled part, in an array of its own size (the spare half is given back).
  finish() {
    return this.length === this.array.length ? this.array : this.array.slice(0, this.length);
  }
}

// A Float point's value is a decimal number in the file; anything else (the library takes
// any text through AddFloatStr) is counted but not drawn.
export const NUMBER = /^\s*[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?\s*$/;

export function newLog() {
  return { name: "", type: "", duration: "", channels: [], complete: false };
}

export function newChannel(line) {
  return {
    line, // where its <Channel> starts, for messages
    id: "", mnemo: "", label: "", type: "", unit: "",
    legend: [], // {label, minText, maxText, min, max}
    zones: [], // {id, label, minText, maxText, min, max}
    points: 0, // every <Point>, drawn or not
    tMin: Infinity, tMax: -Infinity,
    min: Infinity, max: -Infinity, minText: "", maxText: "",
    notNumbers: 0, // Float points whose value is not a number
    pendingText: "", // text in <Points>: a file not finalised names its point file there
    // Float: times and values of the numeric points; String: times and texts.
    times: new Column(Float64Array), values: new Column(Float64Array), texts: [],
    sorted: true, lastTime: -Infinity,
    done: false,
  };
}

// Called once per channel when its element ends (or when reading stopped inside it).
export function finishChannel(channel) {
  if (channel.done) return;
  channel.done = true;
  let t = channel.times.finish();
  let v = channel.type === "Float" ? channel.values.finish() : null;
  let texts = channel.texts;
  if (!channel.sorted) {
    // Points keep the order the host gave; the plot needs them by time (stable for equal times).
    const order = Array.from(t.keys()).sort((a, b) => t[a] - t[b] || a - b);
    t = Float64Array.from(order, (i) => t[i]);
    if (v) v = Float64Array.from(order, (i) => v[i]);
    else texts = order.map((i) => texts[i]);
  }
  channel.t = t;
  channel.v = v;
  channel.texts = texts;
  channel.times = channel.values = null;
  for (const band of [...channel.legend, ...channel.zones]) {
    band.min = NUMBER.test(band.minText) ? Number(band.minText) : NaN;
    band.max = NUMBER.test(band.maxText) ? Number(band.maxText) : NaN;
    // Either order of the bounds draws the same band.
    if (band.min > band.max) [band.min, band.max] = [band.max, band.min];
  }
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
