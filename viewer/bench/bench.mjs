// Viewer benchmark (not a test): for logs of 1,000,000 and 10,000,000 points recorded by
// quorxmllog, the time from opening to the first drawn plot (file picker, and the page that
// `quorxmllog plot` wrote), the redraw time of zooms, and the page's peak memory.
// Usage: node bench/bench.mjs QUORXMLLOG [POINTS,...]   (run `npm run build` first)
//   QXL_BENCH_WORK (default ../build/viewer-bench) keeps the logs between runs.
import { execFileSync } from "node:child_process";
import { createWriteStream, existsSync, mkdirSync, readFileSync, statSync } from "node:fs";
import { once } from "node:events";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const tool = resolve(process.argv[2] || "");
const sizes = (process.argv[3] || "1000000,10000000").split(",").map(Number);
const viewer = join(here, "..", "dist", "viewer.html");
const work = resolve(process.env.QXL_BENCH_WORK || join(here, "..", "..", "build", "viewer-bench"));
const CHANNELS = 4;
if (!existsSync(tool) || !existsSync(viewer)) {
  console.error("usage: node bench/bench.mjs QUORXMLLOG [POINTS,...]  (after npm run build)");
  process.exit(2);
}
mkdirSync(work, { recursive: true });

// A log of `points` Float points in four channels, through quorxmllog record.
async function makeLog(points) {
  const xml = join(work, `bench-${points}.xml`);
  if (existsSync(xml)) return xml;
  const csv = join(work, `bench-${points}.csv`);
  const out = createWriteStream(csv);
  out.write("time,N[rpm],T[degC],P[bar],S\n");
  let block = "";
  for (let i = 0; i < points / CHANNELS; i++) {
    const s = i / 100;
    block += `${i * 10},${(3000 + 2500 * Math.sin(s / 40) + 300 * Math.sin(s * 3)).toFixed(2)},${(20 + 70 * (1 - Math.exp(-s / 900))).toFixed(3)},${(1 + Math.sin(s / 7) ** 2).toFixed(4)},${i % 5000 === 0 ? 2 : (i >> 9) % 2}\n`;
    if (block.length > 1 << 16) {
      if (!out.write(block)) await once(out, "drain");
      block = "";
    }
  }
  out.end(block);
  await once(out, "finish");
  const started = Date.now();
  execFileSync(tool, ["record", csv, "-o", xml, "--name", `Bench ${points}`], { stdio: "inherit" });
  console.error(`recorded ${points} points in ${((Date.now() - started) / 1000).toFixed(0)} s`);
  return xml;
}

function vmHwm(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/status`, "utf8").match(/VmHWM:\s+(\d+) kB/);
    return m ? Number(m[1]) * 1024 : 0;
  } catch {
    return 0;
  }
}

async function renderers(browser) {
  const cdp = await browser.newBrowserCDPSession();
  const { processInfo } = await cdp.send("SystemInfo.getProcessInfo");
  await cdp.detach();
  return processInfo.filter((p) => p.type === "renderer").map((p) => p.id);
}

// Opens the page (and the file), samples the JS heap until the plot is drawn, then zooms.
async function scenario(url, file) {
  // A browser of its own, so that the renderer's peak is this run's.
  const browser = await chromium.launch({
    executablePath: process.env.QXL_CHROMIUM || "/usr/bin/chromium",
    args: process.getuid() === 0 ? ["--no-sandbox"] : [],
  });
  const page = await browser.newPage({ viewport: { width: 1600, height: 900 } });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  let heap = 0;
  const sampler = setInterval(async () => {
    try {
      const { metrics } = await cdp.send("Performance.getMetrics");
      heap = Math.max(heap, metrics.find((m) => m.name === "JSHeapUsedSize").value);
    } catch {}
  }, 100);
  await page.goto(url);
  if (file) await page.setInputFiles("#file", file);
  await page.waitForFunction(() => ["ready", "error"].includes(window.qxlViewer.status), null, { timeout: 600000, polling: 200 });
  const status = await page.evaluate(() => window.qxlViewer.status);
  if (status !== "ready") throw new Error(`page: ${await page.textContent("#message")}`);
  const t = await page.evaluate(() => window.qxlViewer.timings());
  // Zoom in by halves around the middle, ten times, then out again; each redraw is timed.
  const redraws = await page.evaluate(() => {
    const v = window.qxlViewer;
    const [a, b] = v.full();
    const mid = (a + b) / 2;
    const times = [];
    for (let k = 1; k <= 10; k++) times.push(v.setView(mid - (b - a) / 2 ** (k + 1), mid + (b - a) / 2 ** (k + 1)));
    for (let k = 9; k >= 0; k--) times.push(v.setView(mid - (b - a) / 2 ** (k + 1), mid + (b - a) / 2 ** (k + 1)));
    return times;
  });
  clearInterval(sampler);
  const { metrics } = await cdp.send("Performance.getMetrics");
  heap = Math.max(heap, metrics.find((m) => m.name === "JSHeapUsedSize").value);
  const rss = Math.max(0, ...(await renderers(browser)).map(vmHwm));
  await browser.close();
  const sorted = redraws.slice().sort((x, y) => x - y);
  return {
    drawnMs: Math.round(t.firstDrawAt - (file ? t.openedAt : 0)),
    readMs: Math.round(t.readAt - t.openedAt),
    zoomMedianMs: +sorted[sorted.length >> 1].toFixed(1),
    zoomMaxMs: +sorted[sorted.length - 1].toFixed(1),
    heapMB: Math.round(heap / 1048576),
    rendererPeakMB: Math.round(rss / 1048576),
  };
}

const rows = [];
for (const points of sizes) {
  const xml = await makeLog(points);
  const html = join(work, `bench-${points}.html`);
  if (!existsSync(html) || statSync(html).mtimeMs < statSync(viewer).mtimeMs)
    execFileSync(tool, ["plot", xml, "-o", html, "--viewer", viewer], { stdio: "inherit" });
  const mb = (f) => Math.round(statSync(f).size / 1048576);
  rows.push({ points, how: "file picker", fileMB: mb(xml), ...(await scenario(pathToFileURL(viewer).href, xml)) });
  rows.push({ points, how: "plot page", fileMB: mb(html), ...(await scenario(pathToFileURL(html).href, null)) });
}
console.table(rows);
console.log("drawnMs: opening (file chosen, or page navigation) to the first drawn plot; zoom: one setView with its redraw (20 zooms)");
