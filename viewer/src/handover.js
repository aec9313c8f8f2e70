// The channels that the reading worker hands to the page. A structured clone of 10,000 channel
// objects has the page's thread build some 110,000 strings, typed arrays and property stores in
// V8's young generation, all of which survive, so that the young generation grows to hold them
// and stays grown. So a batch of channels travels as a few arrays: their numbers, where their
// points are, their texts as one string, and the buffers behind their points, transferred; the
// page's channel is a small object that reads its fields from them.

// Per channel: its numbers, its texts, and where its times and values are (buffer, -1 for
// none; offset and length, in elements).
const NUMBERS = ["line", "points", "tMin", "tMax", "min", "max", "notNumbers"];
const TEXTS = ["id", "mnemo", "label", "type", "unit", "minText", "maxText", "pendingText"];
const T_AT = 0, V_AT = 3, PLACES = 6;
const NONE = Object.freeze([]);

// The message of a batch of model channels (their points finished) and what it transfers: the
// buffers behind their points, each once, which no channel outside the batch may share.
export function packChannels(channels) {
  const n = channels.length;
  const numbers = new Float64Array(n * NUMBERS.length);
  const places = new Int32Array(n * PLACES);
  const ends = new Uint32Array(n * TEXTS.length); // where each text ends in the table
  const texts = [];
  let length = 0;
  const buffers = [];
  const bufferIndex = new Map();
  const place = (at, a) => {
    if (!a) return void (places[at] = -1);
    if (!bufferIndex.has(a.buffer)) bufferIndex.set(a.buffer, buffers.push(a.buffer) - 1);
    places[at] = bufferIndex.get(a.buffer);
    places[at + 1] = a.byteOffset / a.BYTES_PER_ELEMENT;
    places[at + 2] = a.length;
  };
  const extras = []; // [index, legend, zones, texts] of the channels that have any
  for (let k = 0; k < n; k++) {
    const c = channels[k];
    for (let f = 0; f < NUMBERS.length; f++) numbers[k * NUMBERS.length + f] = c[NUMBERS[f]];
    place(k * PLACES + T_AT, c.t);
    place(k * PLACES + V_AT, c.v);
    for (let f = 0; f < TEXTS.length; f++) {
      const text = c[TEXTS[f]];
      texts.push(text);
      ends[k * TEXTS.length + f] = length += text.length;
    }
    if (c.legend.length || c.zones.length || c.texts.length) extras.push([k, c.legend, c.zones, c.texts]);
  }
  return { batch: { numbers, places, ends, table: texts.join(""), buffers, extras }, transfer: [numbers.buffer, places.buffer, ends.buffer, ...buffers] };
}

// A channel of a batch, with the fields of a model channel (read-only but for those the page
// adds, such as its colour). Its times and values become typed arrays when first asked for.
class HandedChannel {
  constructor(batch, k) {
    this.batch = batch;
    this.k = k;
    this.tArray = undefined;
    this.vArray = undefined;
  }
  get t() {
    if (this.tArray === undefined) this.tArray = this.batch.array(this.k, T_AT);
    return this.tArray;
  }
  get v() {
    if (this.vArray === undefined) this.vArray = this.batch.array(this.k, V_AT);
    return this.vArray;
  }
  get legend() {
    return this.batch.extra(this.k, 1);
  }
  get zones() {
    return this.batch.extra(this.k, 2);
  }
  get texts() {
    return this.batch.extra(this.k, 3);
  }
}
NUMBERS.forEach((name, f) =>
  Object.defineProperty(HandedChannel.prototype, name, {
    get() {
      return this.batch.numbers[this.k * NUMBERS.length + f];
    },
  }),
);
TEXTS.forEach((name, f) =>
  Object.defineProperty(HandedChannel.prototype, name, {
    get() {
      return this.batch.text(this.k * TEXTS.length + f);
    },
  }),
);

class Batch {
  constructor({ numbers, places, ends, table, buffers, extras }) {
    this.numbers = numbers;
    this.places = places;
    this.ends = ends;
    this.table = table;
    this.buffers = buffers;
    this.extras = new Map(extras.map((e) => [e[0], e]));
  }
  text(i) {
    return this.table.slice(i ? this.ends[i - 1] : 0, this.ends[i]);
  }
  array(k, where) {
    const p = this.places, at = k * PLACES + where;
    return p[at] < 0 ? null : new Float64Array(this.buffers[p[at]], p[at + 1] * 8, p[at + 2]);
  }
  extra(k, which) {
    const e = this.extras.get(k);
    return e ? e[which] : NONE;
  }
}

// The page's channels of a batch that packChannels made.
export function unpackChannels(message) {
  const batch = new Batch(message);
  const n = message.places.length / PLACES;
  const channels = new Array(n);
  for (let k = 0; k < n; k++) channels[k] = new HandedChannel(batch, k);
  return channels;
}
