// The log corpus (tests/corpus/logs: expected.json) through the viewer's reader, as the page
// reads a file it is given (gzip or not): every case gives the summary or the refusal at the
// place that expected.json names, or the difference it names for "js". No browser.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { readBlob } from "../src/reader.js";

const folder = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "corpus", "logs");
const expected = JSON.parse(readFileSync(join(folder, "expected.json"), "utf8"));

// The case as this reader must meet it: its own difference in place of the common expectation.
function expectation(name) {
  const c = expected.cases[name];
  const own = (c.differs || {}).js;
  if (!own) return c;
  if ("log" in own || "refused" in own) return own;
  return { log: c.log, refused: c.refused, reason: c.reason, ...own };
}

const finite = (x) => (Number.isFinite(x) ? x : null);
const byTime = (pairs) => pairs.map((p, i) => [p, i]).sort((a, b) => a[0][0] - b[0][0] || a[1] - b[1]).map((p) => p[0]);

function summary(log) {
  return {
    name: log.name, type: log.type, duration: Number(log.duration),
    channels: log.channels.map((c) => ({
      id: Number(c.id), mnemo: c.mnemo, label: c.label, type: c.type, unit: c.unit,
      legend: c.legend.map((e) => [e.label, e.minText, e.maxText]),
      zones: c.zones.map((z) => [z.id, z.label, z.minText, z.maxText]),
      points: c.points, min_time: c.points ? c.tMin : null, max_time: c.points ? c.tMax : null,
      min: finite(c.min), max: finite(c.max),
      ...(c.type === "String"
        ? { texts: byTime(Array.from(c.t, (t, i) => [t, c.texts[i]])) }
        : { not_numbers: c.notNumbers, values: byTime(Array.from(c.t, (t, i) => [t, c.v[i]])) }),
    })),
  };
}

const near = (e, g) => (e === null || g === null ? e === g : Math.abs(e - g) <= 1e-6 * Math.max(1, Math.abs(e)));

function problems(name, got) {
  const want = expectation(name);
  const out = [];
  if (want.reads) return got.error ? [`${name}: refused (${got.error.message}), expected to be read`] : [];
  if ("log" in want) {
    if (got.error) return [`${name}: refused (${got.error}), expected to be read`];
    const log = summary(got.log);
    for (const key of ["name", "type", "duration"])
      if (log[key] !== want.log[key]) out.push(`${name}: ${key} ${JSON.stringify(log[key])}, expected ${JSON.stringify(want.log[key])}`);
    if (log.channels.length !== want.log.channels.length) return [...out, `${name}: ${log.channels.length} channels, expected ${want.log.channels.length}`];
    want.log.channels.forEach((e, i) => {
      const g = log.channels[i];
      for (const key of Object.keys(e)) {
        const ok =
          key === "min" || key === "max" ? near(e[key], g[key])
          : key === "values" ? e.values.length === g.values.length && e.values.every((p, k) => p[0] === g.values[k][0] && near(p[1], g.values[k][1]))
          : JSON.stringify(e[key]) === JSON.stringify(g[key]);
        if (!ok) out.push(`${name}, channel ${i}: ${key} ${JSON.stringify(g[key])}, expected ${JSON.stringify(e[key])}`);
      }
    });
    return out;
  }
  if (!got.error) return [`${name}: read, expected to be refused (${want.reason})`];
  const said = `${name}:${got.error.line}:${got.error.column}: ${got.error.message}`;
  const how = expected.places.js || "exact";
  const wanted = how === "line" ? `${name}:${want.refused && want.refused.split(":")[0]}:` : `${name}:${want.refused}: `;
  if (want.refused && how !== "none" && !said.startsWith(wanted)) out.push(`${name}: refused with ${said}, expected at ${want.refused}`);
  const pattern = (expected.reasons[want.reason] || {}).js;
  if (pattern && !new RegExp(pattern).test(got.error.message)) out.push(`${name}: refused with ${said}, expected ${want.reason} (${pattern})`);
  return out;
}

test("the viewer's reader meets every case of the corpus", async () => {
  const all = [];
  for (const name of Object.keys(expected.cases)) {
    const got = await readBlob(new Uint8Array(readFileSync(join(folder, name))));
    all.push(...problems(name, got));
  }
  assert.deepEqual(all, []);
});
