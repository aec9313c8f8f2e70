// A 1,000,000-point log recorded by quorxmllog, embedded by `quorxmllog plot`, opened from
// the written page alone: the same figures as the file, and decimation that keeps a
// one-point spike at every zoom.
import assert from "node:assert/strict";
import { createWriteStream } from "node:fs";
import { once } from "node:events";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { expectedRow, launch, newPage, openUrl, reference, repo, rowOf, run, shot, table, tool, viewer, work } from "./support.mjs";

const ROWS = 500000; // two Float columns: 1,000,000 points
const SPIKE = 312345; // the row whose A value stands far above all others
let browser, page, ref;
const xml = join(work, "million.xml");
const html = join(work, "million.html");

before(async () => {
  const csv = join(work, "million.csv");
  const out = createWriteStream(csv);
  out.write("time,A[bar],B[%]\n");
  let block = "";
  for (let i = 0; i < ROWS; i++) {
    const a = i === SPIKE ? 999.5 : (Math.sin(i / 5000) * 10).toFixed(4);
    block += `${i * 10},${a},${((i % 1000) / 10).toFixed(1)}\n`;
    if (block.length > 1 << 16) {
      if (!out.write(block)) await once(out, "drain");
      block = "";
    }
  }
  out.end(block);
  await once(out, "finish");
  run(tool, ["record", csv, "-o", xml, "--name", "A million points"]);
  run(tool, ["plot", xml, "-o", html, "--viewer", viewer]);
  ref = reference(xml, [[SPIKE * 10 - 5000, SPIKE * 10 + 5000], [0, SPIKE * 10 - 100000]]);
  browser = await launch();
  page = await newPage(browser);
});

after(async () => {
  if (browser) await browser.close();
});

test("the page that plot wrote shows the million points as the file holds them", async () => {
  assert.equal(ref.channels.reduce((n, c) => n + c.points, 0), 1000000);
  assert.equal(await openUrl(page, html), "ready");
  assert.equal(await page.textContent("#log-name"), "A million points");
  assert.equal(await page.textContent("#log-file"), "million.xml");
  assert.deepEqual((await table(page)).map(rowOf), ref.channels.map(expectedRow));
  // The progress counts the page's log against its size, handed over or not.
  const { bytes, total } = await page.evaluate(() => window.qxlViewer.reading());
  assert.ok(total > 0 && bytes === total, `${bytes} of ${total} bytes`);
  await shot(page, "million");
  assert.deepEqual(page.errors, []);
});

test("min/max decimation keeps the spike at every zoom, and only what is in view", async () => {
  const a = ref.channels.find((c) => c.mnemo === "A");
  const columns = await page.evaluate(() => window.qxlViewer.charts().main.bbox.width);
  const extent = () => page.evaluate((id) => window.qxlViewer.drawnExtent(id), a.id);
  // The whole run: at most four points a column, and the spike among them.
  let e = await extent();
  assert.ok(e.points <= 4 * columns + 2, `${e.points} points for ${columns} columns`);
  assert.equal(e.max, Number(a.max));
  assert.equal(e.min, Number(a.min));
  // Zoomed around the spike; then on a window before it, where its highest value is drawn.
  for (const [k, [t0, t1]] of [[0, [SPIKE * 10 - 5000, SPIKE * 10 + 5000]], [1, [0, SPIKE * 10 - 100000]]]) {
    await page.evaluate(([t0, t1]) => window.qxlViewer.setView(t0, t1), [t0, t1]);
    e = await extent();
    const [low, high] = a.windows[k];
    // One point either side of the window is drawn too, so that the line reaches the edges.
    assert.ok(e.max >= high && e.min <= low, `window ${k}: drawn ${e.min}..${e.max}, file ${low}..${high}`);
    assert.equal(e.max === 999.5, k === 0, `window ${k}: the spike is drawn only when in view`);
    assert.ok(e.max - high < 0.1 && low - e.min < 0.1, `window ${k}: nothing from far outside`);
    await shot(page, `million-zoom-${k}`);
  }
});

test("plot keeps the file's bytes: the page's log is the file", async () => {
  run("python3", [join(repo, "tools", "quorxmllog", "check_plot.py"), html, xml, viewer]);
});
