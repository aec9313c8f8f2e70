// Many channels in headless Chromium: a 10,000-channel log recorded by the library opens with
// a readable selection, the table draws only the rows in view, the finder adds and removes
// channels, and the URL fragment brings the same view back.
import assert from "node:assert/strict";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { after, before, test } from "node:test";
import { expectedRow, launch, makeLogs, newPage, openFile, reference, rowOf, run, settled, shot, table, viewer } from "./support.mjs";

const DESKTOP = { width: 1600, height: 900 };
let browser, page, ref, file;

before(async () => {
  file = join(makeLogs("channels", ["many"]), "many.xml");
  ref = reference(file);
  browser = await launch();
  page = await newPage(browser, DESKTOP);
});

after(async () => {
  if (browser) await browser.close();
});

const plotted = () => page.evaluate(() => window.qxlViewer.plotted());
const legendNames = () => page.$$eval(".u-legend .u-series .u-label", (labels) => labels.map((l) => l.textContent).filter((t) => t !== "Time"));

// The channels whose mnemonic, label or unit holds the pattern, by Python's fnmatch.
function matches(pattern) {
  const script = "import fnmatch, json, sys\nref = json.load(sys.stdin)\np = '*' + sys.argv[1].lower() + '*'\n" +
    "print(json.dumps([c['id'] for c in ref['channels'] if any(fnmatch.fnmatchcase(x.lower(), p) for x in (c['mnemo'], c['label'], c['unit']))]))";
  return JSON.parse(run("python3", ["-c", script, pattern], { input: JSON.stringify(ref) }));
}

async function find(pattern) {
  await page.fill("#finder", pattern);
  return page.textContent("#finder-count");
}

test("10,000 channels open with the first eight Float channels, one panel per unit", async () => {
  assert.equal(ref.channels.length, 10000);
  assert.equal(await openFile(page, file), "ready");
  assert.equal(await page.textContent("#log-channels"), "10,000");
  const floats = ref.channels.filter((c) => c.type === "Float").slice(0, 8);
  const units = [...new Set(floats.map((c) => c.unit))];
  assert.deepEqual(await plotted(), {
    panels: units.map((u) => floats.filter((c) => c.unit === u).map((c) => c.id)),
    strings: ref.channels.filter((c) => c.type === "String").slice(0, 8).map((c) => c.id),
  });
  // The legend lists only the plotted channels.
  assert.deepEqual(await legendNames(), floats.map((c) => c.mnemo));
  await shot(page, "many");
});

test("the table draws only the rows in view, at any scroll position", async () => {
  const rowHeight = 28;
  assert.equal(await page.$eval("#table-sizer", (e) => e.style.height), `${10000 * rowHeight}px`);
  for (const at of [0, 4321, 9990]) {
    await page.$eval("#table-scroll", (e, top) => (e.scrollTop = top), at * rowHeight);
    await page.waitForFunction((at) => document.querySelector(`#channels tr[data-row="${at}"]`), at);
    const rows = await table(page);
    assert.ok(rows.length > 10 && rows.length < 60, `${rows.length} rows drawn`);
    const first = Number(await page.$eval("#channels tbody tr", (tr) => tr.dataset.row));
    assert.deepEqual(rows.map(rowOf), ref.channels.slice(first, first + rows.length).map(expectedRow));
    // What is drawn stands where the scroll bar says.
    const box = await page.$eval(`#channels tr[data-row="${at}"]`, (tr) => tr.getBoundingClientRect().top - document.querySelector("#table-sizer").getBoundingClientRect().top);
    assert.ok(Math.abs(box - at * rowHeight) < 0.5, `row ${at} at ${box}`);
  }
  await shot(page, "many-scrolled");
});

test("the finder: substrings and wildcards over mnemonic, label and unit; Enter and a click add and remove", async () => {
  for (const pattern of ["S0420", "bank 7 sensor 77?5", "s0*9?", "KM/H", "ev09*4"]) {
    const expected = matches(pattern);
    assert.ok(expected.length > 0, pattern);
    assert.equal(await find(pattern), `${expected.length.toLocaleString("en-US")} of 10,000 channels`, pattern);
    const ids = await page.$$eval("#channels tbody tr", (rows) => rows.map((r) => r.dataset.channel));
    assert.deepEqual(ids, expected.slice(0, ids.length), pattern);
  }
  assert.equal(await find("no such channel"), "0 of 10,000 channels");

  // Enter adds the highlighted match to the panel of its unit; Enter again removes it.
  const before = await plotted();
  await find("S0420");
  const [first, second] = matches("S0420").map((id) => ref.channels.find((c) => c.id === id));
  await page.press("#finder", "Enter");
  let now = await plotted();
  const panelOfUnit = before.panels.findIndex((ids) => ref.channels.find((c) => c.id === ids[0]).unit === first.unit);
  assert.ok(panelOfUnit >= 0);
  assert.deepEqual(now.panels[panelOfUnit], [...before.panels[panelOfUnit], first.id]);
  assert.ok((await legendNames()).includes(first.mnemo));
  await page.press("#finder", "Enter");
  assert.deepEqual(await plotted(), before);
  // The arrow moves the highlight; a click on a row toggles that row's channel.
  await page.press("#finder", "ArrowDown");
  await page.press("#finder", "Enter");
  assert.ok((await plotted()).panels.flat().includes(second.id));
  await page.click(`#channels tr[data-channel="${second.id}"] td[data-field="label"]`);
  assert.deepEqual(await plotted(), before);
  await page.click(`#channels tr[data-channel="${first.id}"] input`);
  assert.ok((await plotted()).panels.flat().includes(first.id));
  assert.equal(await page.isChecked(`#channels tr[data-channel="${first.id}"] input`), true);
  // A String channel joins the event lane.
  const event = ref.channels.find((c) => c.mnemo === "EV09974");
  await find("EV09974");
  await page.press("#finder", "Enter");
  assert.deepEqual((await plotted()).strings.slice(-1), [event.id]);
  // (A text at the very right edge of the lane has no room to be written.)
  const drawn = (await page.evaluate(() => window.qxlViewer.drawn().lanes)).slice(-1)[0].texts.map((t) => [t.time, t.text]);
  assert.deepEqual(drawn, event.texts.slice(0, drawn.length));
  assert.ok(drawn.length >= event.texts.length - 1);
  // What the benchmark calls: it adds, then removes, and says when the plot was drawn.
  const ms = await page.evaluate((id) => window.qxlViewer.toggleChannel(id), "5000");
  assert.ok(typeof ms === "number" && ms >= 0);
  assert.ok((await plotted()).panels.flat().includes("5000"));
  await shot(page, "many-found");
  assert.deepEqual(page.errors, []);
});

test("the URL fragment reopens the same view of a file of the same name, and only of it", async () => {
  await page.selectOption("#time-format", "us-s");
  const [t0, t1] = await page.evaluate(() => window.qxlViewer.full());
  await page.evaluate(([a, b]) => window.qxlViewer.setView(a, b), [t0 + 100, t1 - 250]);
  await page.waitForFunction(() => location.hash.includes("v="));
  const url = await page.evaluate(() => location.href);
  const selection = await plotted();
  const again = await newPage(browser, DESKTOP);
  await again.goto(url);
  await again.setInputFiles("#file", file);
  assert.equal(await settled(again), "ready");
  assert.deepEqual(await again.evaluate(() => window.qxlViewer.plotted()), selection);
  assert.deepEqual(await again.evaluate(() => window.qxlViewer.view()), [t0 + 100, t1 - 250]);
  assert.equal(await again.inputValue("#time-format"), "us-s");
  await shot(again, "many-reopened");
  assert.deepEqual(again.errors, []);
  await again.close();
  // Another file name: the default view.
  const other = await newPage(browser, DESKTOP);
  await other.goto(pathToFileURL(viewer).href + new URL(url).hash.replace("f=many.xml", "f=other.xml"));
  await other.setInputFiles("#file", file);
  assert.equal(await settled(other), "ready");
  assert.equal((await other.evaluate(() => window.qxlViewer.plotted())).panels.flat().length, 8);
  await other.close();
});
