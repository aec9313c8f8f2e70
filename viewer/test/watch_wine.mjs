// quorxmllog.exe watch under Wine, with a Windows host recording at the same time and Chromium
// on Linux as the browser: every point the host was told was stored reaches the page once, at
// its time and value, and its finalisation shows. Run by scripts/watch-wine-test.sh.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { join } from "node:path";
import { after, test } from "node:test";
import { launch, newPage, shot, waitUntil, work } from "./support.mjs";

const WINE_WAIT = 60000; // Wine starts its programs slowly

const wine = process.env.QXL_WINE || "wine";
const tool = process.env.QXL_TOOL;
const hostProgram = process.env.QXL_WATCH_HOST;
const viewer = process.env.QXL_VIEWER_HTML;
const children = [];
let browser;

after(async () => {
  for (const child of children) if (child.exitCode === null) child.kill("SIGKILL");
  if (browser) await browser.close();
});

// The Windows path of a Linux one: Wine's Z: drive is the root.
const windowsPath = (path) => `Z:${path.replaceAll("/", "\\")}`;

function start(args, onLine) {
  const child = spawn(wine, args, { stdio: ["ignore", "pipe", "inherit"] });
  children.push(child);
  let rest = "";
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (text) => {
    rest += text;
    let at;
    while ((at = rest.indexOf("\n")) >= 0) onLine(rest.slice(0, at).replace(/\r$/, "")), (rest = rest.slice(at + 1));
  });
  return child;
}

test("a Windows host recording, quorxmllog.exe watch, Chromium: every acknowledged point once, then its finalisation", async () => {
  browser = await launch();
  const dir = mkdtempSync(join(work, "watch-wine-"));
  let url = null;
  start([tool, "watch", windowsPath(dir), "--viewer", windowsPath(viewer)], (line) => {
    const m = line.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+/);
    if (m) url = m[0];
  });
  await waitUntil(() => url, "the watcher's address", WINE_WAIT);
  const page = await newPage(browser);
  await page.goto(url);
  await page.waitForFunction(() => window.qxlLive && window.qxlLive.state.shown === "waiting", null, { timeout: 30000 });
  const acked = [];
  let done = null;
  start([hostProgram, windowsPath(dir), "200", "6", windowsPath(join(dir, "..", "wine-final.xml"))], (line) => {
    if (line.startsWith("p ")) acked.push(line.split(" "));
    else if (line.startsWith("done")) done = line;
  });
  await page.waitForFunction(() => window.qxlLive.state.shown === "recording", null, { timeout: 30000 });
  await new Promise((r) => setTimeout(r, 1500));
  await shot(page, "watch-wine-recording");
  await page.waitForFunction(() => window.qxlLive.state.shown === "ended", null, { timeout: 60000 });
  await waitUntil(() => done, "the host's end", WINE_WAIT);
  assert.equal(done, `done ${acked.length}`);
  assert.equal(acked.length, 1200);
  const got = await page.evaluate(() => window.qxlLive.points());
  const want = {};
  for (const [, c, t, v] of acked) {
    const e = (want[c] = want[c] || { t: [], v: [] });
    e.t.push(Number(t));
    e.v.push(Number(v));
  }
  for (const [id, e] of Object.entries(want)) {
    assert.deepEqual(got[id].t, e.t, `channel ${id}: times`);
    assert.deepEqual(got[id].v, e.v, `channel ${id}: values`);
  }
  assert.equal(Object.values(got).reduce((n, c) => n + c.points, 0), acked.length);
  assert.match(await page.evaluate(() => window.qxlLive.state.text), /Finalised to .*wine-final\.xml; its temporary files are purged/);
  await shot(page, "watch-wine-finalised");
  assert.deepEqual(page.errors, []);
});

test("a Windows host killed is shown gone (OpenProcess and GetProcessTimes under Wine)", async () => {
  browser = browser || (await launch());
  const dir = mkdtempSync(join(work, "watch-wine-gone-"));
  let url = null;
  start([tool, "watch", windowsPath(dir), "--viewer", windowsPath(viewer)], (line) => {
    const m = line.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+/);
    if (m) url = m[0];
  });
  await waitUntil(() => url, "the watcher's address", WINE_WAIT);
  const page = await newPage(browser);
  await page.goto(url);
  const host = start([hostProgram, windowsPath(dir), "50", "600"], () => {});
  await page.waitForFunction(() => window.qxlLive && window.qxlLive.state.shown === "recording", null, { timeout: 30000 });
  host.kill("SIGKILL");
  await page.waitForFunction(() => window.qxlLive.state.shown === "gone", null, { timeout: 30000 });
  assert.match(await page.evaluate(() => window.qxlLive.state.text), /^Host gone: process \d+ no longer runs on /);
  await shot(page, "watch-wine-host-gone");
  assert.deepEqual(page.errors, []);
});
