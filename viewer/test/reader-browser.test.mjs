// The reading in the page itself (headless Chromium): a log recorded by the library is read in
// the Web Worker, its point lines by the fast path; a gzip of it, chosen in the file picker,
// shows the same figures as expat takes from the gzip; Cancel keeps what was read.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { gzipSync } from "node:zlib";
import { readBlob } from "../src/reader.js";
import { expectedRow, launch, newPage, openFile, reference, rowOf, run, settled, shot, table, tool, viewer, work } from "./support.mjs";

let browser;
const demo = join(work, "reading-demo.xml");
const packed = join(work, "reading-demo.xml.gz");
const long = join(work, "reading-long.xml");
const cut = join(work, "reading-cut.xml.gz");
const sizes = join(work, "reading-sizes.xml");

before(async () => {
  run(tool, ["demo", "-o", demo, "--seconds", "300"]);
  writeFileSync(packed, gzipSync(readFileSync(demo)));
  writeFileSync(cut, readFileSync(packed).subarray(0, 40000));
  // Long enough to be stopped while it is read: the demo's first channel, its points repeated.
  const text = readFileSync(demo, "latin1");
  const lines = text.split("\r\n");
  const first = lines.findIndex((l) => l.includes("<Point "));
  const points = [];
  for (let i = 0; i < 1500000; i++) points.push(`\t\t\t<Point Timestamp="${i * 10}" Value="${(i % 1000).toFixed(6)}"/>`);
  const end = lines.findIndex((l, i) => i > first && !l.includes("<Point "));
  writeFileSync(long, [...lines.slice(0, first), ...points, ...lines.slice(end)].join("\r\n"), "latin1");
  // Channels of every size, which the worker hands over as they end: some hundred small ones
  // that share buffers, some empty, long ones with arrays of their own, String ones.
  const channel = (id, type, count) => {
    const points = Array.from({ length: count }, (_, i) => `\t\t\t<Point Timestamp="${i * 10}" Value="${type === "Float" ? ((id * 7 + i) % 1000 - 500).toFixed(6) : `s${i % 3}`}"/>\r\n`);
    return `\t<Channel>\r\n\t\t<ChannelHeader>\r\n\t\t\t<Id>${id}</Id>\r\n\t\t\t<Mnemo>M${id}</Mnemo>\r\n\t\t\t<Label>L${id}</Label>\r\n\t\t\t<Type>${type}</Type>\r\n\t\t\t<Unit>u${id % 5}</Unit>\r\n\t\t</ChannelHeader>\r\n\t\t<Points>\r\n${points.join("")}\t\t</Points>\r\n\t</Channel>\r\n`;
  };
  const counts = Array.from({ length: 900 }, (_, i) => (i % 97 === 5 ? 40000 : i % 31 === 0 ? 0 : i % 53 === 7 ? 3000 : 60 + (i % 50)));
  const body = counts.map((n, i) => channel(i, i % 11 === 3 ? "String" : "Float", n)).join("");
  writeFileSync(sizes, `<?xml version="1.0" encoding="UTF-8"?>\r\n<ECUDataLogFile>\r\n\t<Header>\r\n\t\t<LogName>sizes</LogName>\r\n\t\t<Type>Measurement</Type>\r\n\t\t<Duration>1</Duration>\r\n\t</Header>\r\n${body}</ECUDataLogFile>\r\n`);
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
});

test("a log the library wrote is read in the worker, every point line by the fast path", async () => {
  const page = await newPage(browser);
  assert.equal(await openFile(page, demo), "ready");
  const ref = reference(demo);
  const reading = await page.evaluate(() => window.qxlViewer.reading());
  const points = ref.channels.reduce((n, c) => n + c.points, 0);
  assert.equal(reading.worker, true, "read in a Web Worker");
  assert.deepEqual([reading.fastPoints, reading.parserPoints], [points, 0]);
  assert.deepEqual((await table(page)).map(rowOf), ref.channels.map(expectedRow));
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("channels handed over by the worker as they end are those read in one piece", async () => {
  const { log } = await readBlob(new Uint8Array(readFileSync(sizes)));
  const page = await newPage(browser);
  assert.equal(await openFile(page, sizes), "ready");
  assert.equal((await page.evaluate(() => window.qxlViewer.reading())).worker, true);
  const summary = await page.evaluate(() => window.qxlViewer.summary());
  assert.deepEqual(summary.channels.map((c) => [c.id, c.type, c.unit, c.points, c.min, c.max]), log.channels.map((c) => [c.id, c.type, c.unit, c.points, c.minText || null, c.maxText || null]));
  const points = await page.evaluate(() => window.qxlViewer.points());
  assert.deepEqual(points, log.channels.map((c) => [Array.from(c.t), c.v ? Array.from(c.v) : c.texts]));
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a gzip log from the file picker is unpacked as it is read", async () => {
  const page = await newPage(browser);
  assert.equal(await openFile(page, packed), "ready");
  const ref = reference(packed);
  assert.equal(ref.complete, true);
  assert.equal(await page.textContent("#log-name"), ref.header.name);
  assert.deepEqual((await table(page)).map(rowOf), ref.channels.map(expectedRow));
  const reading = await page.evaluate(() => window.qxlViewer.reading());
  assert.deepEqual([reading.gzip, reading.worker, reading.unpackedApart, reading.bytes], [true, true, true, readFileSync(packed).length]);
  await shot(page, "reading-gzip");
  // A gzip that breaks off: the fault, and what was read before it.
  assert.equal(await openFile(page, cut), "error");
  assert.match(await page.textContent("#message"), /^reading-cut\.xml\.gz: line \d+, column \d+: the file could not be read \(gzip\): .*What was read before it is shown below\.$/);
  const summary = await page.evaluate(() => window.qxlViewer.summary());
  assert.ok(summary.channels.length >= 1 && !summary.complete);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("Cancel keeps what was read, and says so", async () => {
  const page = await newPage(browser);
  await page.goto(`file://${viewer}`);
  // Cancel at the first move of the progress bar, from inside the page, so that it comes early.
  await page.evaluate(() => {
    const observer = new MutationObserver(() => {
      if (/%/.test(document.getElementById("progress-text").textContent)) {
        observer.disconnect();
        document.getElementById("cancel").click();
      }
    });
    observer.observe(document.getElementById("progress-text"), { childList: true, characterData: true, subtree: true });
  });
  await page.setInputFiles("#file", long);
  assert.equal(await settled(page), "ready");
  assert.match(await page.textContent("#message"), /^reading-long\.xml: reading stopped after [\d.]+ MB of \d+ MB; what was read is shown\.$/);
  const summary = await page.evaluate(() => window.qxlViewer.summary());
  assert.equal(summary.complete, false);
  const [c] = summary.channels;
  assert.ok(c.points > 0 && c.points < 1500000, `${c.points} points of 1,500,000 were read`);
  assert.deepEqual([c.tMin, c.tMax], [0, (c.points - 1) * 10], "the points read are the first ones, in order");
  assert.ok(await page.isVisible("#plots-section"), "what was read is plotted");
  assert.equal(await page.isVisible("#progress"), false);
  await shot(page, "reading-cancelled");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a file opened while another is read takes its place", async () => {
  const page = await newPage(browser);
  await page.goto(`file://${viewer}`);
  await page.setInputFiles("#file", long);
  await page.setInputFiles("#file", demo);
  assert.equal(await settled(page), "ready");
  // Long enough for the first file to have been read to its end, had it not been stopped.
  await page.waitForTimeout(1500);
  assert.match(await page.textContent("#log-file"), /^reading-demo\.xml /);
  assert.equal((await page.evaluate(() => window.qxlViewer.summary())).channels.length, reference(demo).channels.length);
  assert.equal(await page.isVisible("#message"), false);
  assert.deepEqual(page.errors, []);
  await page.close();
});
