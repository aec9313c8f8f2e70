// Shared by the browser tests: the programs they drive, the logs they make with the real
// library, the independent figures of reference.py, and the page in headless Chromium.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const repo = resolve(here, "..", "..");

function need(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (scripts/viewer-test.sh sets it)`);
  return value;
}

export const tool = need("QXL_TOOL"); // quorxmllog
export const library = need("QXL_LIBRARY"); // the shared library, for the Python binding
export const viewer = need("QXL_VIEWER_HTML"); // the built page
export const work = need("QXL_TEST_WORK"); // logs and screenshots
export const screenshots = join(work, "screenshots");
mkdirSync(screenshots, { recursive: true });

export function run(program, args, options = {}) {
  return execFileSync(program, args, { encoding: "utf8", maxBuffer: 1 << 28, ...options });
}

export function python(script, args) {
  return run("python3", [join(here, script), ...args], { env: { ...process.env, QUORXMLLOGGER_LIBRARY: library } });
}

// Figures of the file from expat; windows: [[t0, t1], ...] adds min and max within each
// (and their stats); other arguments of reference.py (@T, --points) may follow.
export function reference(file, windows = []) {
  return JSON.parse(python("reference.py", [file, ...windows.map((w) => (Array.isArray(w) ? `${w[0]}:${w[1]}` : w))]));
}

export async function launch() {
  return chromium.launch({
    executablePath: process.env.QXL_CHROMIUM || "/usr/bin/chromium",
    // Root has no sandbox to drop into.
    args: process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [],
  });
}

export async function newPage(browser, viewport = { width: 1400, height: 900 }) {
  const page = await browser.newPage({ viewport, acceptDownloads: true });
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(e.message));
  return page;
}

export async function settled(page, timeout = 120000) {
  await page.waitForFunction(() => window.qxlViewer && ["ready", "error"].includes(window.qxlViewer.status), null, { timeout });
  return page.evaluate(() => window.qxlViewer.status);
}

// Opens a file through the page's file picker.
export async function openFile(page, file) {
  await page.goto(pathToFileURL(viewer).href);
  await page.setInputFiles("#file", file);
  return settled(page);
}

export async function openUrl(page, file) {
  await page.goto(pathToFileURL(file).href);
  return settled(page);
}

// Logs of make_logs.py, recorded in a folder of their own (test files run side by side).
export function makeLogs(folder, names) {
  const dir = join(work, folder);
  mkdirSync(dir, { recursive: true });
  python("make_logs.py", [dir, ...names]);
  return dir;
}

// Clicks what starts a download and keeps the file as `path`.
export async function download(page, selector, path) {
  const [file] = await Promise.all([page.waitForEvent("download"), page.click(selector)]);
  await file.saveAs(path);
  return { path, name: file.suggestedFilename() };
}

// The whole page, with the time axis where it stands at the end of the plots (in a picture of
// the whole page, one kept at the foot of the window would cover what is under it); or, with
// viewport, what the window shows.
export async function shot(page, name, { viewport = false } = {}) {
  const path = join(screenshots, `${name}.png`);
  if (viewport) return page.screenshot({ path });
  await page.evaluate(() => document.querySelectorAll(".time-axis").forEach((e) => (e.style.position = "static")));
  await page.screenshot({ path, fullPage: true });
  await page.evaluate(() => document.querySelectorAll(".time-axis").forEach((e) => (e.style.position = "")));
}

// The channel table as the page shows it.
export function table(page) {
  return page.$$eval("#channels tbody tr", (rows) =>
    rows.map((row) => {
      const cells = {};
      for (const td of row.cells) cells[td.dataset.field] = td.firstChild && td.firstChild.nodeType === 3 ? td.firstChild.data : td.textContent;
      return cells;
    }),
  );
}

// What a row of the table must say for a channel of reference.py.
export function expectedRow(c) {
  const numeric = c.type === "Float" && c.min !== null;
  return {
    id: c.id, mnemo: c.mnemo, label: c.label, unit: c.unit, type: c.type,
    points: c.points.toLocaleString("en-US"),
    range: c.points ? `${c.tMin} \u2013 ${c.tMax}` : "\u2014",
    min: numeric ? c.min : "\u2014",
    max: numeric ? c.max : "\u2014",
  };
}

export function rowOf(cells) {
  const { id, mnemo, label, unit, type, points, range, min, max } = cells;
  return { id, mnemo, label, unit, type, points, range, min, max };
}

// Resolves with check()'s first truthy value, polled every 20 ms; rejects after timeout ms.
export function waitUntil(check, what, timeout = 20000) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const tick = () => {
      const value = check();
      if (value) return resolve(value);
      if (Date.now() - started > timeout) return reject(new Error(`timed out waiting for ${what}`));
      setTimeout(tick, 20);
    };
    tick();
  });
}
