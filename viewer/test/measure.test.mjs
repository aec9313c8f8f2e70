// Measuring in headless Chromium, on runs recorded by the library: stacked panels, the time
// axis, cursors A and B with the figures of every point between them, export to a CSV that
// `quorxmllog record` reads back and to PNG, and a second run to compare with. Every figure
// shown is checked against reference.py (expat) on the same files.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { formatNumber } from "../src/format.js";
import { pathToFileURL } from "node:url";
import { download, launch, makeLogs, newPage, openFile, reference, run, settled, shot, tool, viewer } from "./support.mjs";

const DESKTOP = { width: 1600, height: 900 };
const DASH = "\u2014";
let browser, page, dir;
const file = (name) => join(dir, name);

before(async () => {
  dir = makeLogs("measure", ["runs", "awkward"]);
  browser = await launch();
  page = await newPage(browser, DESKTOP);
});

after(async () => {
  if (browser) await browser.close();
});

const plotted = () => page.evaluate(() => window.qxlViewer.plotted());

// Where time t is on the page, over panel k.
function spot(t, k = 0) {
  return page.evaluate(
    ([t, k]) => {
      const u = window.qxlViewer.charts().panels[k];
      const r = u.over.getBoundingClientRect();
      return { x: r.left + u.valToPos(t, "x"), y: r.top + r.height / 2, perPx: (u.scales.x.max - u.scales.x.min) / r.width };
    },
    [t, k],
  );
}

// The readout as the page shows it: per row, the channel, the run, and each cell's text.
function readout() {
  return page.$$eval("#readout-table tbody tr", (rows) =>
    rows.map((r) => ({ id: r.dataset.channel, run: r.dataset.run, ...Object.fromEntries([...r.cells].map((td) => [td.dataset.field, td.textContent])) })),
  );
}

// The legend interval and zone of the runs' channels, from the bounds make_logs.py gives.
function bandsOf(mnemo, v) {
  if (v == null || typeof v !== "number") return "";
  if (mnemo === "State") return v < 0.5 ? "off" : v < 1.5 ? "idle" : "load";
  if (mnemo === "EGT") return v >= 700 && v <= 900 ? "zone Too hot" : "";
  return "";
}

// Every row of the readout against expat's figures for cursors a and b (and the offset of
// the comparison run).
async function checkReadout(files, offset = 0) {
  const { a, b } = await page.evaluate(() => window.qxlViewer.cursors());
  const refs = files.map((f, k) => {
    const shift = k ? offset : 0;
    return reference(f, [[a - shift, b - shift], `@${a - shift}`, `@${b - shift}`]);
  });
  const rows = await readout();
  assert.ok(rows.length > 0);
  const main = refs[0].channels;
  for (const row of rows) {
    const k = row.run === "2" ? 1 : 0;
    const mnemo = main.find((c) => c.id === row.id).mnemo;
    const ref = refs[k].channels.find((c) => c.mnemo === mnemo);
    const [atA, atB] = ref.at;
    const shown = (v) => (v == null ? DASH : typeof v === "number" ? formatNumber(v) : v);
    const s = ref.stats[0];
    const figure = (v) => (v == null ? "" : formatNumber(v));
    const numbers = typeof atA === "number" && typeof atB === "number";
    assert.deepEqual(
      { atA: row.atA, atB: row.atB, delta: row.delta, n: row.n, min: row.min, max: row.max, mean: row.mean, bandsA: row.bandsA, bandsB: row.bandsB },
      {
        atA: shown(atA), atB: shown(atB), delta: numbers ? formatNumber(atB - atA) : "", n: s.n.toLocaleString("en-US"),
        min: figure(s.min), max: figure(s.max), mean: figure(s.mean), bandsA: bandsOf(mnemo, atA), bandsB: bandsOf(mnemo, atB),
      },
      `${mnemo}, run ${k + 1}`,
    );
  }
  return { a, b, rows };
}

describe("one run", () => {
  let ref;
  test("one panel per unit, a legend drawn as steps, a channel moved away, its y-axis zoomed and reset", async () => {
    assert.equal(await openFile(page, file("run1.xml")), "ready");
    ref = reference(file("run1.xml"));
    const floats = ref.channels.filter((c) => c.type === "Float");
    const units = [...new Set(floats.map((c) => c.unit))];
    assert.deepEqual(await plotted(), {
      panels: units.map((u) => floats.filter((c) => c.unit === u).map((c) => c.id)),
      strings: ref.channels.filter((c) => c.type === "String").map((c) => c.id),
    });
    const id = (mnemo) => ref.channels.find((c) => c.mnemo === mnemo).id;
    assert.deepEqual(await page.evaluate(() => window.qxlViewer.drawn().steps), [id("State")]);
    // The panels line up in time with each other and with the lane.
    const boxes = await page.evaluate(() => {
      const { panels, lane } = window.qxlViewer.charts();
      return [...panels, lane].map((u) => [u.bbox.left, u.bbox.width, u.scales.x.min, u.scales.x.max]);
    });
    for (const box of boxes) assert.deepEqual(box, boxes[0]);
    await shot(page, "run1");

    // The exhaust to a panel of its own: the coolant's axis then spans the coolant alone.
    const T = ref.channels.find((c) => c.mnemo === "T");
    const before = await plotted();
    await page.selectOption(`#readout-table tr[data-channel="${id("EGT")}"] select`, String(before.panels.length));
    const now = await plotted();
    assert.deepEqual(now.panels.slice(-1), [[id("EGT")]]);
    const tPanel = now.panels.findIndex((ids) => ids.includes(T.id));
    assert.deepEqual(now.panels[tPanel], [T.id]);
    const yOf = (k) => page.evaluate((k) => { const u = window.qxlViewer.charts().panels[k]; return [u.scales.y.min, u.scales.y.max]; }, k);
    const pad = (Number(T.max) - Number(T.min)) * 0.05;
    const full = await yOf(tPanel);
    assert.ok(Math.abs(full[0] - (Number(T.min) - pad)) < 1e-9 && Math.abs(full[1] - (Number(T.max) + pad)) < 1e-9, `${full}`);
    const head = `.panel[data-panel="${tPanel}"] .panel-head`;
    await page.click(`${head} button[data-act="y-in"]`);
    let y = await yOf(tPanel);
    assert.ok(Math.abs(y[1] - y[0] - (full[1] - full[0]) / 2) < 1e-9, "zoomed in twice");
    // The wheel over the y-axis zooms it; the other panels keep theirs.
    const other = await yOf(0);
    const axis = await page.evaluate((k) => { const r = document.querySelectorAll(".panel")[k].querySelectorAll(".u-axis")[1].getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; }, tPanel);
    await page.mouse.move(axis.x, axis.y);
    await page.mouse.wheel(0, 100);
    y = await yOf(tPanel);
    assert.ok(y[1] - y[0] > (full[1] - full[0]) / 2, "zoomed out by the wheel");
    assert.deepEqual(await yOf(0), other);
    await shot(page, "run1-moved");
    await page.click(`${head} button[data-act="y-reset"]`);
    assert.deepEqual(await yOf(tPanel), full);
    // The readout's \u00d7 takes a channel off the plot; the table's row puts it back, in a
    // panel of its unit.
    const only = id("Only1");
    await page.click(`#readout-table tr[data-channel="${only}"] .remove`);
    assert.ok(!(await plotted()).panels.flat().includes(only));
    await page.click(`#channels tr[data-channel="${only}"] td[data-field="mnemo"]`);
    assert.deepEqual((await plotted()).panels.slice(-1), [[only]]);
    assert.deepEqual(page.errors, []);
  });

  test("cursors: click sets A, shift-click sets B, a cursor line is dragged; the readout has every point's figures", async () => {
    let at = await spot(12000);
    await page.mouse.click(at.x, at.y);
    let c = await page.evaluate(() => window.qxlViewer.cursors());
    assert.ok(Math.abs(c.a - 12000) <= at.perPx, `A at ${c.a}`);
    assert.equal(c.b, null);
    at = await spot(41000, 1);
    await page.keyboard.down("Shift");
    await page.mouse.click(at.x, at.y);
    await page.keyboard.up("Shift");
    c = await page.evaluate(() => window.qxlViewer.cursors());
    assert.ok(Math.abs(c.b - 41000) <= at.perPx, `B at ${c.b}`);
    assert.ok(Math.abs(c.a - 12000) <= at.perPx, "A stays");
    let { a, b } = await checkReadout([file("run1.xml")]);
    assert.equal(await page.textContent('.readout-head [data-field="dt"] span'), formatNumber(b - a));
    // Drag A from its line to 20000; the view stays.
    const view = await page.evaluate(() => window.qxlViewer.view());
    const from = await spot(a, 2), to = await spot(20000, 2);
    await page.mouse.move(from.x + 2, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 6 });
    await page.mouse.up();
    c = await page.evaluate(() => window.qxlViewer.cursors());
    assert.ok(Math.abs(c.a - 20000) <= 2 * at.perPx, `A dragged to ${c.a}`);
    assert.deepEqual(await page.evaluate(() => window.qxlViewer.view()), view);
    ({ a, b } = await checkReadout([file("run1.xml")]));
    // Zoomed in, the figures stay those of every point in [A, B], not of the drawing.
    await page.evaluate(([a, b]) => window.qxlViewer.setView(a + (b - a) * 0.4, a + (b - a) * 0.45), [a, b]);
    await checkReadout([file("run1.xml")]);
    await page.evaluate(() => window.qxlViewer.setView(...window.qxlViewer.full()));
    await shot(page, "run1-cursors");
    assert.deepEqual(page.errors, []);
  });

  test("the time axis reads the timestamps as ms or \u00b5s, in seconds or h:mm:ss, kept in the fragment", async () => {
    const { a, b } = await page.evaluate(() => window.qxlViewer.cursors());
    const cases = [
      ["ms-s", "Time (s)", `${(a / 1e3).toFixed(3)} s`],
      ["us-s", "Time (s)", `${(a / 1e6).toFixed(6)} s`],
      ["ms-hms", "Time (h:mm:ss)", `0:00:${(a / 1e3).toFixed(3).padStart(6, "0")}`],
      ["raw", "Timestamp", formatNumber(a)],
    ];
    for (const [format, label, shownA] of cases) {
      await page.selectOption("#time-format", format);
      assert.equal(await page.evaluate(() => window.qxlViewer.charts().axis.axes[0].label), label);
      assert.equal(await page.textContent('.readout-head [data-field="a"] span'), shownA, format);
      assert.equal(new URLSearchParams((await page.evaluate(() => location.hash)).slice(1)).get("t"), format === "raw" ? null : format);
      if (format === "ms-hms") await shot(page, "run1-hms");
    }
    assert.ok(b > a);
    await page.click("#clear-cursors");
    assert.deepEqual(await page.evaluate(() => window.qxlViewer.cursors()), { a: null, b: null });
    assert.equal(await page.textContent('.readout-head [data-field="dt"] span'), DASH);
  });

  test("CSV of the visible range, recorded back by quorxmllog record: the same channels and points", async () => {
    const exported = async (name, view) => {
      if (view) await page.evaluate(([a, b]) => window.qxlViewer.setView(a, b), view);
      const [v0, v1] = await page.evaluate(() => window.qxlViewer.view());
      const csv = join(dir, `${name}-export.csv`), xml = join(dir, `${name}-again.xml`);
      const got = await download(page, "#export-csv", csv);
      assert.match(got.name, new RegExp(`^${name}-\\d+-\\d+\\.csv$`));
      await settled(page);
      // run1 holds Float points whose text is not a number ("n/a"): record keeps them only when told.
      run(tool, ["record", csv, "-o", xml, "--any-text"]);
      const original = reference(file(`${name}.xml`), ["--points"]);
      const back = reference(xml, ["--points"]);
      const ids = Object.values(await plotted()).flat().flat();
      const channels = ids.map((id) => original.channels.find((c) => c.id === id));
      const points = (c) => (c.pointTexts || []).filter(([t]) => t >= v0 && t <= v1).sort((p, q) => p[0] - q[0]);
      assert.deepEqual(
        back.channels.map((c) => [c.mnemo, c.unit, c.type, c.pointTexts || []]),
        channels.map((c) => [c.mnemo, c.unit, c.type, points(c)]),
      );
      return { csv: readFileSync(csv, "utf8"), channels };
    };
    const { csv } = await exported("run1", [5000, 20000]);
    // The columns in the order of the panels (the exhaust, then Only1 went to new ones).
    assert.equal(csv.slice(0, csv.indexOf("\n")), "time,N[rpm]:Float,T[\u00b0C]:Float,State:Float,P\\[1\\]\\:a\\\\b[\\[%\\]]:Float,EGT[\u00b0C]:Float,Only1[V]:Float,Gear:String");
    assert.match(csv, /,n\/a,/);
    assert.match(csv, /"2, ""quoted""\nand a new line"/);
    // The page that `quorxmllog plot` wrote reads its embedded log again for the same CSV.
    const html = join(dir, "run1.html");
    run(tool, ["plot", file("run1.xml"), "-o", html, "--viewer", viewer]);
    const embedded = await newPage(browser, DESKTOP);
    await embedded.goto(pathToFileURL(html).href + (await page.evaluate(() => location.hash)));
    assert.equal(await settled(embedded), "ready");
    assert.deepEqual(await embedded.evaluate(() => window.qxlViewer.view()), [5000, 20000]);
    const again = await download(embedded, "#export-csv", join(dir, "run1-embedded.csv"));
    assert.equal(again.name, "run1-5000-20000.csv");
    assert.equal(readFileSync(again.path, "utf8"), csv);
    assert.deepEqual(embedded.errors, []);
    await embedded.close();
    // Markup, emoji, a Float text that is no number, points out of time order, an empty channel.
    assert.equal(await openFile(page, file("awkward.xml")), "ready");
    const { channels } = await exported("awkward");
    assert.ok(channels.some((c) => c.points === 0) && channels.some((c) => c.notNumbers));
    assert.deepEqual(page.errors, []);
  });

  test("PNG of all panels", async () => {
    const png = join(dir, "awkward.png");
    await download(page, "#export-png", png);
    const bytes = readFileSync(png);
    assert.equal(bytes.subarray(1, 4).toString(), "PNG");
    const size = [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
    const expected = await page.evaluate(() => {
      const { panels, lane, axis } = window.qxlViewer.charts();
      const canvases = [...panels, lane].map((u) => u.ctx.canvas);
      // A title line, then each chart under a line naming its channels, then the time axis.
      const height = canvases.reduce((h, c) => h + c.height + 20 * devicePixelRatio, 24 * devicePixelRatio) + axis.ctx.canvas.height;
      return [Math.max(...canvases.map((c) => c.width)), height];
    });
    assert.deepEqual(size, expected);
    await page.goto(`file://${png}`);
    await shot(page, "awkward-export");
  });
});

describe("two runs", () => {
  test("a second run drawn dashed, matched by mnemonic, on an offset typed in or dragged; the readout gives both", async () => {
    assert.equal(await openFile(page, file("run1.xml")), "ready");
    await page.setInputFiles("#compare-file", file("run2.xml"));
    await page.waitForFunction(() => !document.getElementById("compare-bar").hidden);
    assert.equal(await settled(page), "ready");
    const ref1 = reference(file("run1.xml")), ref2 = reference(file("run2.xml"));
    const legend = await page.$$eval(".u-legend .u-series .u-label", (l) => l.map((e) => e.textContent));
    const floats = ref1.channels.filter((c) => c.type === "Float");
    for (const c of floats) {
      const twin = ref2.channels.some((o) => o.mnemo === c.mnemo && o.type === "Float");
      assert.equal(legend.includes(`${c.mnemo} (run 2)`), twin, c.mnemo);
    }
    assert.ok(!legend.some((l) => l.startsWith("Only2")));
    const dashes = await page.evaluate(() => window.qxlViewer.charts().panels.flatMap((u) => u.series.slice(1).map((s) => [s.label, s.dash || null])));
    for (const [label, dash] of dashes) assert.deepEqual(dash, label.endsWith("(run 2)") ? [6, 4] : null, label);

    // The String channel of the same mnemonic gets a dashed row of its own in the lane.
    const gear = ref1.channels.find((c) => c.mnemo === "Gear");
    const lanes = await page.evaluate(() => window.qxlViewer.drawn().lanes);
    assert.deepEqual(lanes.map((l) => [l.channel, l.run]), [[gear.id, 1], [gear.id, 2]]);
    const texts2 = lanes[1].texts.map((t) => [t.time, t.text]);
    assert.ok(texts2.length >= 5);
    assert.deepEqual(texts2, ref2.channels.find((c) => c.mnemo === "Gear").texts.slice(0, texts2.length));
    await page.fill("#offset", "-1500");
    await page.press("#offset", "Enter");
    assert.equal(await page.evaluate(() => window.qxlViewer.offset()), -1500);
    await page.evaluate(() => (window.qxlViewer.setCursor("a", 9870.5), window.qxlViewer.setCursor("b", 33333)));
    await checkReadout([file("run1.xml"), file("run2.xml")], -1500);
    // The drawn second run follows its offset: its first point at the first time plus the offset.
    await page.evaluate(() => window.qxlViewer.setView(-3000, 3000));
    const N = ref1.channels.find((c) => c.mnemo === "N");
    const first = await page.evaluate((id) => {
      const u = window.qxlViewer.charts().panels[0];
      const k = u.series.findIndex((s) => s.label === "N (run 2)");
      const i = u.data[k].findIndex((v) => v != null);
      return u.data[0][i];
    }, N.id);
    assert.equal(first, ref2.channels.find((c) => c.mnemo === "N").tMin - 1500);
    await page.evaluate(() => window.qxlViewer.setView(...window.qxlViewer.full()));
    await shot(page, "runs");
    // Ctrl+drag moves the second run by the time the pointer travelled.
    const at = await spot(30000);
    await page.keyboard.down("Control");
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await page.mouse.move(at.x + 120, at.y, { steps: 6 });
    await page.mouse.up();
    await page.keyboard.up("Control");
    const offset = await page.evaluate(() => window.qxlViewer.offset());
    assert.ok(Math.abs(offset - (-1500 + 120 * at.perPx)) <= at.perPx + 1, `offset ${offset}`);
    assert.equal(await page.inputValue("#offset"), String(offset));
    await checkReadout([file("run1.xml"), file("run2.xml")], offset);
    await shot(page, "runs-dragged");
    assert.deepEqual(page.errors, []);
  });
});
