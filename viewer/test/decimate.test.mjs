// Decimation alone (no browser): against the points themselves, and the block summary
// against the plain reading.
import assert from "node:assert/strict";
import { test } from "node:test";
import { decimate, summarise } from "../src/decimate.js";

// A reproducible log: steps, noise, equal times, and one spike.
function log(n, seed) {
  let s = seed;
  const random = () => ((s = (s * 1103515245 + 12345) % 2147483648) / 2147483648);
  const t = new Float64Array(n), v = new Float64Array(n);
  let time = 0;
  for (let i = 0; i < n; i++) {
    time += random() < 0.05 ? 0 : Math.floor(random() * 20);
    t[i] = time;
    v[i] = Math.round(Math.sin(i / 500) * 100 + random() * 10) + (i % 10000 < 50 ? 40 : 0);
  }
  v[Math.floor(n * 0.61)] = 1e6;
  return { t, v };
}

test("every column keeps its first, lowest, highest and last point, in time order", () => {
  const { t, v } = log(200000, 7);
  const windows = [[t[0], t[t.length - 1]], [t[50000], t[50900]], [t[120000], t[122000]], [t[0] - 100, t[10]]];
  for (const [a, b] of windows) {
    for (const columns of [1, 37, 800]) {
      const d = decimate(t, v, a, b, columns);
      assert.ok(d.x.length <= 4 * columns + 2, `${d.x.length} points for ${columns} columns`);
      for (let k = 1; k < d.x.length; k++) assert.ok(d.x[k] > d.x[k - 1], "times rise");
      // Per column of the window, the extremes of the data are among the drawn points.
      const inWindow = [];
      for (let i = 0; i < t.length; i++) if (t[i] >= a && t[i] <= b) inWindow.push(i);
      const byColumn = new Map();
      for (const i of inWindow) {
        const c = Math.min(columns - 1, Math.floor(((t[i] - a) * columns) / (b - a)));
        const e = byColumn.get(c) || { low: Infinity, high: -Infinity };
        byColumn.set(c, { low: Math.min(e.low, v[i]), high: Math.max(e.high, v[i]) });
      }
      const drawn = new Set(d.y);
      for (const [c, e] of byColumn) assert.ok(drawn.has(e.low) && drawn.has(e.high), `column ${c} of ${columns}`);
      // Nothing but the window's points and the one either side of it.
      const first = inWindow.length ? inWindow[0] : 0;
      const allowed = new Set([...inWindow, first - 1, inWindow[inWindow.length - 1] + 1].map((i) => v[i]));
      for (const y of d.y) assert.ok(allowed.has(y), `${y} is from outside the window`);
      assert.equal(drawn.has(1e6), allowed.has(1e6));
    }
  }
});

test("the block summary gives the same points as reading each one", () => {
  for (const seed of [1, 2, 3]) {
    const { t, v } = log(300000 + seed * 777, seed);
    const summary = summarise(v);
    for (const [a, b] of [[t[0], t[t.length - 1]], [t[1000], t[250000]], [t[77777], t[99999]]])
      for (const columns of [100, 1500]) {
        const plain = decimate(t, v, a, b, columns);
        const fast = decimate(t, v, a, b, columns, summary);
        assert.deepEqual(Array.from(fast.x), Array.from(plain.x));
        assert.deepEqual(Array.from(fast.y), Array.from(plain.y));
      }
  }
});
