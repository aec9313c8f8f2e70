// The page's figures and texts alone (no browser): range statistics against a plain reading
// of every point, the finder's patterns, the time formats, the URL fragment, the CSV, the
// channels' colours.
import assert from "node:assert/strict";
import { test } from "node:test";
import { buildCsv, headerCell } from "../src/csv.js";
import { channelMatcher } from "../src/finder.js";
import { readFragment, writeFragment } from "../src/fragment.js";
import { colourAt } from "../src/colour.js";
import { Plots } from "../src/plot.js";
import { heldIndex, rangeStats } from "../src/stats.js";
import { formatTime, tickSteps } from "../src/timefmt.js";

function channel(n, seed) {
  let s = seed;
  const random = () => (s = (s * 1103515245 + 12345) % 2147483648) / 2147483648;
  const t = new Float64Array(n), v = new Float64Array(n);
  let time = 0;
  for (let i = 0; i < n; i++) {
    time += random() < 0.1 ? 0 : Math.floor(random() * 9);
    t[i] = time;
    v[i] = random() < 0.02 ? 1e9 * (random() - 0.5) : Math.round(random() * 2000) / 7 - 100;
  }
  return { t, v, summary: null };
}

test("range figures are those of every point in [a, b], however the range falls on the blocks", () => {
  for (const [n, seed] of [[50, 1], [5000, 2], [70000, 3]]) {
    const c = channel(n, seed);
    const last = c.t[n - 1];
    const ranges = [[0, last], [last, 0], [-5, 3], [c.t[63], c.t[64]], [c.t[64], c.t[191]], [c.t[100] + 0.5, c.t[n - 100] - 0.5], [last + 1, last + 9], [c.t[n >> 1], c.t[n >> 1]]];
    for (const [a, b] of ranges) {
      const lo = Math.min(a, b), hi = Math.max(a, b);
      const inside = [];
      for (let i = 0; i < n; i++) if (c.t[i] >= lo && c.t[i] <= hi) inside.push(c.v[i]);
      const s = rangeStats(c, a, b);
      assert.equal(s.n, inside.length, `n over ${a}..${b}`);
      if (!inside.length) continue;
      assert.equal(s.min, Math.min(...inside));
      assert.equal(s.max, Math.max(...inside));
      // The exact mean, from the points as integers of sevenths (v = k/7 - 100) or big values.
      const exact = inside.reduce((sum, x) => sum + x, 0) / inside.length;
      assert.ok(Math.abs(s.mean - exact) <= 1e-9 * Math.max(1, Math.abs(exact)) + 1e-6, `mean ${s.mean} vs ${exact}`);
    }
  }
});

test("the value that holds at a time is the last point at or before it; a Float channel's none past its last", () => {
  const t = Float64Array.from([10, 20, 20, 30]);
  const float = { t, v: Float64Array.from([1, 2, 3, 4]) }, string = { t, v: null, texts: ["a", "b", "c", "d"] };
  for (const [x, k, kString] of [[9, -1, -1], [10, 0, 0], [19.9, 0, 0], [20, 2, 2], [29, 2, 2], [30, 3, 3], [30.5, -1, 3], [1e9, -1, 3]]) {
    assert.equal(heldIndex(float, x), k, `Float at ${x}`);
    assert.equal(heldIndex(string, x), kString, `String at ${x}`);
  }
});

test("the finder: substrings of mnemonic, label or unit, * and ?, case-blind", () => {
  const c = { mnemo: "T_cool", label: "Coolant temperature \u00b0C", unit: "\u00b0C" };
  const table = [["cool", true], ["COOL", true], ["t_*l", true], ["t?cool", true], ["t??cool", false], ["temp*\u00b0c", true], ["rpm", false],
    ["(", false], ["a.t", false], ["", null], ["  ", null], ["*", true]];
  for (const [pattern, hit] of table) {
    const match = channelMatcher(pattern);
    assert.equal(match ? match(c) : null, hit, pattern);
  }
  assert.equal(channelMatcher("?")({ mnemo: "\ud83d\ude00", label: "", unit: "" }), true);
});

test("time formats", () => {
  const table = [
    [123456, "raw", 1, "123456"], [123456, "ms-s", 1, "123.456 s"], [123456, "ms-s", 1000, "123 s"], [123456, "ms-s", 100, "123.5 s"],
    [3723004, "ms-hms", 1, "1:02:03.004"], [3723004, "ms-hms", 1000, "1:02:03"], [59999.6, "ms-hms", 1000, "0:01:00"],
    [-1500, "ms-s", 1, "-1.500 s"], [1500000, "us-s", 1, "1.500000 s"], [90e6, "us-hms", 1e6, "0:01:30"], [5, "nonsense", 1, "5"],
  ];
  for (const [t, format, step, text] of table) assert.equal(formatTime(t, format, step), text, `${t} ${format} ${step}`);
  assert.ok(tickSteps("ms-hms").includes(15000) && tickSteps("ms-hms").includes(3600000));
  assert.ok(tickSteps("us-hms").every((s) => s >= 1));
});

test("the fragment keeps the view, and gives nothing for a fragment it cannot read", () => {
  const view = { file: "run 1 & #2.xml", panels: [["0", "2"], ["a,b"]], strings: ["3"], time: "ms-hms", view: [100.5, 2000], a: 150, b: null, offset: -1500 };
  const back = readFragment(writeFragment(view));
  assert.deepEqual(back, { ...view, b: null });
  assert.deepEqual(readFragment(writeFragment({ ...view, view: null, time: "raw", a: null, offset: 0 })), { ...view, view: null, time: "raw", a: null, offset: 0 });
  for (const hash of ["", "#", "#p=0", "#f=x.xml", "#f=%E0%A4%A&p=1"]) assert.equal(readFragment(hash), null, hash);
});

test("the CSV: escaped typed headers, quoted cells, a further row for a second point at one time", () => {
  assert.equal(headerCell({ mnemo: "A[1]:x\\y", unit: "[%]", type: "Float" }), "A\\[1\\]\\:x\\\\y[\\[%\\]]:Float");
  assert.equal(headerCell({ mnemo: "", unit: "", type: "String" }), ":String");
  const csv = buildCsv([
    { channel: { mnemo: "N", unit: "rpm", type: "Float" }, times: [0, 10, 10, 30], texts: ["1.500000", "2", "3", "n/a"] },
    { channel: { mnemo: "Msg,1", unit: "", type: "String" }, times: [10, 20], texts: ['say "hi", then\nleave', "x"] },
  ]);
  assert.equal(csv, 'time,N[rpm]:Float,"Msg,1:String"\n0,1.500000,\n10,2,"say ""hi"", then\nleave"\n10,3,\n20,,x\n30,n/a,\n');
  const columns = [{ channel: { mnemo: "S", unit: "", type: "String" }, times: [1, 2], texts: ["", "a"] }];
  assert.equal(buildCsv(columns), "time,S:String\n1,\n2,a\n");
  assert.equal(columns.lost, 1);
});

test("a channel's colour follows from its place in the file; channels a few places apart differ", () => {
  const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const apart = (a, b) => Math.hypot(...rgb(a).map((x, i) => x - rgb(b)[i]));
  assert.equal(colourAt(7), colourAt(7));
  // Next to each other, and one of each kind of a recorded pattern (every 5th, 10th, 25th).
  for (const stride of [1, 2, 3, 4, 5, 10, 25])
    for (let k = 0; k < 1000; k++) assert.ok(apart(colourAt(k), colourAt(k + stride)) >= 40, `${k} and ${k + stride}: ${colourAt(k)}, ${colourAt(k + stride)}`);
  // Dark enough to read on white.
  for (let k = 0; k < 1000; k++) assert.ok(Math.max(...rgb(colourAt(k))) <= 200, colourAt(k));
});

test("a channel declared after the first were coloured takes the colour of its own place", () => {
  const log = { channels: [{ type: "Float" }, { type: "Float" }] };
  const giveColour = Plots.prototype.giveColour;
  const plots = { log };
  for (const c of log.channels) giveColour.call(plots, c);
  log.channels.push({ type: "Float" }, { type: "String" });
  for (const c of log.channels.slice(2)) giveColour.call(plots, c);
  assert.deepEqual(log.channels.map((c) => c.colour), [0, 1, 2, 3].map(colourAt));
});
