// A channel's figures (tally.js) as each reader of points keeps them: the file's parser, the
// byte reader's fast paths (one point at a time and runs of the library's own lines), and the
// live page's log. Each case's points give the same figures in all of them.
import assert from "node:assert/strict";
import { test } from "node:test";
import { ByteReader } from "../src/reader.js";
import { LiveLog } from "../src/live_log.js";
import { emptyTally, tallyFloat, tallyTime } from "../src/tally.js";

const FIGURES = ["points", "tMin", "tMax", "min", "max", "minText", "maxText", "notNumbers"];
const figures = (c) => Object.fromEntries(FIGURES.map((k) => [k, c[k]]));
const none = emptyTally();

// [what, type, points as [time, text], the figures that differ from a channel without points]
const CASES = [
  ["no point", "Float", [], {}],
  ["one point", "Float", [[5, "2.500000"]], { points: 1, tMin: 5, tMax: 5, min: 2.5, max: 2.5, minText: "2.500000", maxText: "2.500000" }],
  [
    "texts that are no number are counted, not drawn",
    "Float",
    [[0, "abc"], [1, "1.000000"], [2, "NaN"], [3, ""], [4, "1e3x"], [5, "Infinity"]],
    { points: 6, tMin: 0, tMax: 5, min: 1, max: 1, minText: "1.000000", maxText: "1.000000", notNumbers: 5 },
  ],
  ["only texts that are no number", "Float", [[7, "x"], [8, "-"]], { points: 2, tMin: 7, tMax: 8, notNumbers: 2 }],
  [
    "time going back",
    "Float",
    [[20, "2.000000"], [10, "1.000000"], [30, "3.000000"], [10, "4.000000"]],
    { points: 4, tMin: 10, tMax: 30, min: 1, max: 4, minText: "1.000000", maxText: "4.000000" },
  ],
  [
    "the first of equal extremes keeps its text",
    "Float",
    [[0, "-0.500000"], [1, "7.25"], [2, "-.5"], [3, "+7.250"], [4, " 7.25e0 "]],
    { points: 5, tMin: 0, tMax: 4, min: -0.5, max: 7.25, minText: "-0.500000", maxText: "7.25" },
  ],
  [
    "the lowest and the highest move apart",
    "Float",
    [[0, "0.000000"], [1, "-1.000000"], [2, "1.000000"], [3, "-2.000000"], [4, "1e2"], [5, "0.5"]],
    { points: 6, tMin: 0, tMax: 5, min: -2, max: 100, minText: "-2.000000", maxText: "1e2" },
  ],
  ["a String channel counts points and times only", "String", [[3, "on"], [1, "1.5"], [2, "x"]], { points: 3, tMin: 1, tMax: 3 }],
];

const xmlText = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/"/g, "&quot;");

// The library's own layout, so that the byte reader's runs take the "%f" lines.
function logOf(type, points) {
  const lines = points.map(([t, v]) => `\t\t\t<Point Timestamp="${t}" Value="${xmlText(v)}"/>\r\n`).join("");
  return (
    '<?xml version="1.0" encoding="UTF-8"?>\r\n<ECUDataLogFile>\r\n\t<Header>\r\n\t\t<LogName>n</LogName>\r\n\t\t<Type>M</Type>\r\n' +
    "\t\t<Duration>1</Duration>\r\n\t</Header>\r\n\t<Channel>\r\n\t\t<ChannelHeader>\r\n\t\t\t<Id>0</Id>\r\n\t\t\t<Mnemo>m</Mnemo>\r\n" +
    `\t\t\t<Label>l</Label>\r\n\t\t\t<Type>${type}</Type>\r\n\t\t\t<Unit>u</Unit>\r\n\t\t</ChannelHeader>\r\n\t\t<Points>\r\n` +
    `${lines}\t\t</Points>\r\n\t</Channel>\r\n</ECUDataLogFile>\r\n`
  );
}

// The file read in chunks of `size` bytes; fast: false gives every byte to the parser.
function fromFile(type, points, { fast, size }) {
  const bytes = new TextEncoder().encode(logOf(type, points));
  const reader = new ByteReader({ fast });
  for (let i = 0; i < bytes.length; i += size) reader.write(bytes.subarray(i, i + size));
  reader.end();
  return reader.log.channels[0];
}

function fromStream(type, points) {
  const live = new LiveLog();
  live.channel({ id: "0", mnemo: "m", label: "l", type, unit: "u" });
  live.points({ 0: { t: points.map((p) => p[0]), v: points.map((p) => p[1]) } });
  return live.byId.get("0");
}

function byHand(type, points) {
  const c = emptyTally();
  for (const [t, text] of points) type === "Float" ? tallyFloat(c, t, text) : tallyTime(c, t);
  return c;
}

const READERS = [
  ["tally.js itself", byHand],
  ["the parser", (type, points) => fromFile(type, points, { fast: false, size: 1 << 20 })],
  ["the byte reader, whole", (type, points) => fromFile(type, points, { fast: true, size: 1 << 20 })],
  ["the byte reader, in chunks of 7 bytes", (type, points) => fromFile(type, points, { fast: true, size: 7 })],
  ["the live page", fromStream],
];

test("every reader of points keeps a channel's figures alike", () => {
  for (const [what, type, points, expected] of CASES)
    for (const [reader, read] of READERS) assert.deepEqual(figures(read(type, points)), { ...none, ...expected }, `${what}: ${reader}`);
});

test("the fast paths took the library's own lines (else the table above proves less)", () => {
  const points = Array.from({ length: 300 }, (_, i) => [i, (i % 7 - 3).toFixed(6)]);
  const bytes = new TextEncoder().encode(logOf("Float", points));
  const reader = new ByteReader();
  reader.write(bytes);
  reader.end();
  assert.equal(reader.counts.fastPoints, 300);
  assert.deepEqual(figures(reader.log.channels[0]), figures(byHand("Float", points)));
});

test("the live page keeps points sorted by time, equal times in the order they came", () => {
  const live = new LiveLog();
  live.channel({ id: "f", mnemo: "", label: "", type: "Float", unit: "" });
  live.channel({ id: "s", mnemo: "", label: "", type: "String", unit: "" });
  const batch = (t, v) => ({ f: { t, v }, s: { t, v } });
  let received = 0;
  assert.equal(live.points(batch([10, 30], ["1", "3"]), (t) => (received += t.length)), 4);
  live.points(batch([20, 10, 40], ["2", "x", "4"]));
  live.points({ unknown: { t: [1], v: ["1"] } });
  const all = live.allPoints();
  assert.deepEqual(all.f, { t: [10, 20, 30, 40], v: [1, 2, 3, 4], notNumbers: 1, points: 5 });
  assert.deepEqual(all.s, { t: [10, 10, 20, 30, 40], v: ["1", "x", "2", "3", "4"], notNumbers: 0, points: 5 });
  assert.equal(received, 4);
});
