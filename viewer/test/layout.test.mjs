// The page as a test engineer looks at it, in headless Chromium on runs recorded by the
// library: nothing of the page covers a curve, a cursor's flag or a time label; a channel keeps
// its colour; the comparison run's legend shows its line as it is drawn; the time axis stays in
// view; the readout gives no value where no line is drawn; and the page says when it has read
// a file.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { launch, makeLogs, newPage, openFile, reference, settled, shot, work } from "./support.mjs";

const DESKTOP = { width: 1600, height: 900 };
const DASH = "\u2014";
let browser, page, dir;
const file = (name) => join(dir, name);

before(async () => {
  dir = makeLogs("layout", ["runs"]);
  browser = await launch();
  page = await newPage(browser, DESKTOP);
});

after(async () => {
  if (browser) await browser.close();
});

const plotted = () => page.evaluate(() => window.qxlViewer.plotted());
const idOf = (ref, mnemo) => ref.channels.find((c) => c.mnemo === mnemo).id;

// Each plotted channel's colour, as its readout row shows it: id -> colour.
function colours(p = page) {
  return p.$$eval("#readout-table tr[data-run='1']", (rows) => Object.fromEntries(rows.map((r) => [r.dataset.channel, r.querySelector(".swatch").style.getPropertyValue("--colour")])));
}

test("the page says that the file was read, and only when all of it was", async () => {
  const ref = reference(file("run1.xml"));
  assert.equal(await openFile(page, file("run1.xml")), "ready");
  const points = ref.channels.reduce((n, c) => n + c.points, 0).toLocaleString("en-US");
  assert.equal(await page.isVisible("#loaded"), true);
  assert.match(await page.textContent("#loaded"), new RegExp(`^loaded: ${ref.channels.length} channels, ${points} points in \\d+\\.\\d\\d s$`));
  // A file that breaks off says where instead.
  const cut = join(work, "layout-cut.xml");
  writeFileSync(cut, readFileSync(file("run1.xml"), "utf8").slice(0, 20000));
  assert.equal(await openFile(page, cut), "error");
  assert.equal(await page.isVisible("#loaded"), false);
});

test("the last time label has room; the panel's buttons and the band labels stand off the plot", async () => {
  assert.equal(await openFile(page, file("run1.xml")), "ready");
  // A view that ends on a tick, in each format: its label is whole inside the chart.
  for (const format of ["raw", "ms-s", "ms-hms", "us-s"]) {
    await page.selectOption("#time-format", format);
    await page.evaluate(() => window.qxlViewer.setView(0, 50000));
    const last = await page.evaluate(() => {
      const u = window.qxlViewer.charts().axis;
      const axis = u.axes[0];
      const k = axis._splits.length - 1;
      u.ctx.save();
      u.ctx.font = axis.font[0];
      const width = u.ctx.measureText(axis._values[k]).width / devicePixelRatio;
      u.ctx.restore();
      return { text: axis._values[k], split: axis._splits[k], right: u.bbox.left / devicePixelRatio + u.valToPos(axis._splits[k], "x") + width / 2, chart: u.width };
    });
    assert.equal(last.split, 50000, `${format}: a tick at the right edge`);
    assert.ok(last.right <= last.chart, `${format}: "${last.text}" ends at ${last.right} of ${last.chart}`);
  }
  await page.selectOption("#time-format", "raw");
  await page.dblclick(".u-over");
  const full = await page.evaluate(() => window.qxlViewer.full());
  await page.evaluate((t) => window.qxlViewer.setCursor("b", t), full[1] - 1);
  // The top corners of each plot, and cursor B's flag at the right edge, show the chart's drawing.
  const hits = await page.evaluate(() =>
    window.qxlViewer.charts().panels.map((u) => {
      const r = u.over.getBoundingClientRect();
      const flag = r.left + u.valToPos(window.qxlViewer.cursors().b, "x") + 7;
      return [[r.left + 2, r.top + 2], [r.right - 2, r.top + 2], [flag, r.top + 7], [r.right - 40, r.top + 8]].map(([x, y]) => u.root.querySelector(".u-wrap").contains(document.elementFromPoint(x, y)));
    }),
  );
  assert.deepEqual(hits, hits.map((h) => h.map(() => true)));
  for (const box of await page.$$eval(".panel", (panels) => panels.filter((p) => p.querySelector(".panel-head")).map((p) => [p.querySelector(".panel-head").getBoundingClientRect().toJSON(), p.querySelector(".u-over").getBoundingClientRect().toJSON()])))
    assert.ok(box[0].top >= box[1].bottom, `the panel's head ${JSON.stringify(box[0])} is below its plot ${JSON.stringify(box[1])}`);
  // The legend's band labels stand right of the plot, where no curve is drawn.
  const drawn = await page.evaluate(() => {
    const v = window.qxlViewer;
    return v.drawn().bandLabels.map((b) => ({ ...b, plotRight: (v.charts().panels[b.panel].bbox.left + v.charts().panels[b.panel].bbox.width) / devicePixelRatio, chart: v.charts().panels[b.panel].width }));
  });
  assert.deepEqual(drawn.map((b) => b.shown).sort(), ["idle", "load", "off"]);
  for (const b of drawn) assert.ok(b.left >= b.plotRight && b.left + b.width <= b.chart, `${b.label}: ${b.left}..${b.left + b.width}, plot ends at ${b.plotRight}`);
  await shot(page, "layout-edges");
  assert.deepEqual(page.errors, []);
});

test("a channel keeps its colour, whatever the order it is plotted in, and in a bookmarked view", async () => {
  const ref = reference(file("run1.xml"));
  assert.equal(await openFile(page, file("run1.xml")), "ready");
  const first = await colours();
  assert.equal(new Set(Object.values(first)).size, Object.keys(first).length, "the channels of a run differ");
  // Off the plot, then back in the other order.
  const [n, t] = [idOf(ref, "N"), idOf(ref, "T")];
  for (const id of [n, t, t, n]) await page.click(`#channels tr[data-channel="${id}"] input`);
  assert.deepEqual(await colours(), first);
  // Moved to a panel of its own.
  await page.selectOption(`#readout-table tr[data-channel="${idOf(ref, "EGT")}"] select`, String((await plotted()).panels.length));
  assert.deepEqual(await colours(), first);
  await page.waitForFunction(() => location.hash.includes("p="));
  const again = await newPage(browser, DESKTOP);
  await again.goto(await page.evaluate(() => location.href));
  await again.setInputFiles("#file", file("run1.xml"));
  assert.equal(await settled(again), "ready");
  assert.deepEqual(await again.evaluate(() => window.qxlViewer.plotted()), await plotted());
  assert.deepEqual(await colours(again), first);
  await again.close();
});

test("the comparison run's legend marker is its line as drawn: dashed, in the channel's colour", async () => {
  assert.equal(await openFile(page, file("run1.xml")), "ready");
  await page.setInputFiles("#compare-file", file("run2.xml"));
  await page.waitForFunction(() => !document.getElementById("compare-bar").hidden);
  assert.equal(await settled(page), "ready");
  const markers = await page.$$eval(".u-legend .u-series", (rows) =>
    rows.filter((r) => r.querySelector(".u-marker") && r.querySelector(".u-label").textContent !== "Time").map((r) => {
      const marker = r.querySelector(".u-marker");
      const s = getComputedStyle(marker);
      const box = marker.getBoundingClientRect();
      return { label: r.querySelector(".u-label").textContent, style: s.borderTopStyle, colour: s.borderTopColor, line: box.height <= parseFloat(s.borderTopWidth) && box.width >= 12 };
    }),
  );
  const runs2 = markers.filter((m) => m.label.endsWith(" (run 2)"));
  assert.ok(runs2.length >= 4);
  for (const m of markers) {
    assert.equal(m.style, m.label.endsWith(" (run 2)") ? "dashed" : "solid", m.label);
    assert.ok(m.line, `${m.label}: a line, as the curve is drawn`);
  }
  for (const m of runs2) assert.equal(m.colour, markers.find((o) => o.label === m.label.replace(" (run 2)", "")).colour, m.label);
  await shot(page, "layout-compare");
  assert.deepEqual(page.errors, []);
});

test("with six panels the time axis stays in view; past a channel's last point the readout gives no value", async () => {
  const ref = reference(file("run1.xml"));
  assert.equal(await openFile(page, file("run1.xml")), "ready");
  await page.selectOption(`#readout-table tr[data-channel="${idOf(ref, "EGT")}"] select`, String((await plotted()).panels.length));
  assert.equal((await plotted()).panels.length, 6);
  const inView = () =>
    page.evaluate(() => {
      const axis = document.querySelector(".time-axis").getBoundingClientRect();
      const panels = document.querySelectorAll(".panel:not(.time-axis)");
      const last = panels[panels.length - 1].getBoundingClientRect();
      const at = document.elementFromPoint(axis.left + axis.width / 2, axis.top + axis.height / 2);
      return { top: axis.top, bottom: axis.bottom, height: innerHeight, lastBottom: last.bottom, shown: Boolean(at && at.closest(".time-axis")) };
    });
  let box = await inView();
  assert.ok(box.lastBottom > box.height, "the last chart is below the fold");
  assert.ok(box.shown && box.top >= 0 && box.bottom <= box.height, `the time axis in view: ${JSON.stringify(box)}`);
  await shot(page, "layout-six-panels", { viewport: true });
  await page.evaluate(() => window.scrollBy(0, 250));
  box = await inView();
  assert.ok(box.shown && box.top >= 0 && box.bottom <= box.height, `scrolled: ${JSON.stringify(box)}`);
  await shot(page, "layout-six-panels-scrolled", { viewport: true });
  await page.evaluate(() => window.scrollTo(0, 0));

  // P[1]:a\b ends before N: past its last point it has no value at B, nor in the legend.
  const p = ref.channels.find((c) => c.mnemo === "P[1]:a\\b");
  const nChannel = ref.channels.find((c) => c.mnemo === "N");
  assert.ok(p.tMax < nChannel.tMax);
  const t = (p.tMax + nChannel.tMax) / 2;
  await page.evaluate((t) => (window.qxlViewer.setCursor("a", 1000), window.qxlViewer.setCursor("b", t)), t);
  const at = reference(file("run1.xml"), [`@${t}`]);
  const rows = await page.$$eval("#readout-table tbody tr[data-run='1']", (trs) => trs.map((r) => ({ id: r.dataset.channel, atB: r.querySelector("[data-field=atB]").textContent, delta: r.querySelector("[data-field=delta]").textContent })));
  const row = (c) => rows.find((r) => r.id === c.id);
  assert.deepEqual(row(p), { id: p.id, atB: DASH, delta: "" });
  assert.equal(at.channels.find((c) => c.id === p.id).at[0], null, "expat: nothing holds there either");
  assert.notEqual(row(nChannel).atB, DASH);
  const legend = await page.evaluate(([t, mnemo]) => {
    const v = window.qxlViewer;
    const k = v.plotted().panels.findIndex((ids) => ids.some((id) => v.summary().channels.find((c) => c.id === id).mnemo === mnemo));
    const u = v.charts().panels[k];
    u.setCursor({ left: u.valToPos(t, "x"), top: 10 });
    const i = u.series.findIndex((s) => s.label === mnemo);
    return [...u.root.closest(".panel").querySelectorAll(".u-legend .u-series")][i].querySelector(".u-value").textContent;
  }, [t, p.mnemo]);
  assert.equal(legend, DASH);
  await shot(page, "layout-past-last");
  assert.deepEqual(page.errors, []);
});
