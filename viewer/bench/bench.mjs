// Viewer benchmark (not a test). Two logs recorded by `quorxmllog record`: 10,000,000 Float
// points over 50 channels, and 10,000 channels of 100 points. Each is opened through the file
// picker and as the page that `quorxmllog plot` wrote, in a browser of its own, and gives: the
// time from opening to the first drawn plot, how long the page's own thread was busy at most
// while the file was read, the redraw of a zoom (setView), the adding of a channel to the
// plot (window.qxlViewer.toggleChannel, where the page has it), and the renderer's peak
// memory above the empty page's, per point.
// Usage: node bench/bench.mjs QUORXMLLOG [LOG,...]   (run `npm run build` first)
//   LOG: points (10M over 50 channels) and/or channels (10,000 x 100); both by default.
//   With channels comes few (its first 8 channels alone), and the cost of the other channels:
//   the memory above that of few, per point of the 10,000 channels.
//   QXL_BENCH_WORK (default ../build/viewer-bench) keeps the logs between runs;
//   QXL_BENCH_VIEWER names another build of the page (an earlier one, to compare).
import { execFileSync } from "node:child_process";
import { createWriteStream, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { once } from "node:events";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const tool = resolve(process.argv[2] || "");
const which = (process.argv[3] || "points,channels").split(",");
if (which.includes("channels") && !which.includes("few")) which.push("few");
const viewer = resolve(process.env.QXL_BENCH_VIEWER || join(here, "..", "dist", "viewer.html"));
const work = resolve(process.env.QXL_BENCH_WORK || join(here, "..", "..", "build", "viewer-bench"));
if (!existsSync(tool) || !existsSync(viewer)) {
  console.error("usage: node bench/bench.mjs QUORXMLLOG [points,channels]  (after npm run build)");
  process.exit(2);
}
mkdirSync(work, { recursive: true });

const LOGS = {
  points: { channels: 50, rows: 200000, what: "10,000,000 Float points, 50 channels" },
  channels: { channels: 10000, rows: 100, what: "10,000 channels x 100 points" },
  // The first 8 channels of the 10,000 alone: the same page, panels and drawing, so that the
  // difference is what the other 9,992 channels cost.
  few: { channels: 8, rows: 100, what: "the first 8 of the 10,000 channels" },
};

// A CSV of `channels` Float columns (in 7 units) and `rows` rows, then quorxmllog record.
async function makeLog(name) {
  const { channels, rows } = LOGS[name];
  const xml = join(work, `bench-${name}.xml`);
  if (existsSync(xml)) return xml;
  const csv = join(work, `bench-${name}.csv`);
  const out = createWriteStream(csv);
  out.write(`time,${Array.from({ length: channels }, (_, k) => `C${k}[u${k % 7}]:Float`).join(",")}\n`);
  let block = "";
  for (let i = 0; i < rows; i++) {
    const s = i / 100;
    let row = String(i * 10);
    for (let k = 0; k < channels; k++) row += `,${(1000 * Math.sin(s / (3 + (k % 50))) + 300 * Math.sin(s * (1 + (k % 3))) + k).toFixed(4)}`;
    block += `${row}\n`;
    if (block.length > 1 << 16) {
      if (!out.write(block)) await once(out, "drain");
      block = "";
    }
  }
  out.end(block);
  await once(out, "finish");
  const started = Date.now();
  execFileSync(tool, ["record", csv, "-o", xml, "--name", `Bench ${name}`], { stdio: ["ignore", "ignore", "inherit"] });
  console.error(`recorded ${LOGS[name].what} in ${((Date.now() - started) / 1000).toFixed(0)} s`);
  return xml;
}

function memory(pid, field) {
  try {
    const m = readFileSync(`/proc/${pid}/status`, "utf8").match(new RegExp(`${field}:\\s+(\\d+) kB`));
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

// Notes the longest pause of the page's own thread: a timer that should fire every 10 ms.
function watchPauses() {
  window.qxlPauses = [];
  let last = performance.now();
  setInterval(() => {
    const now = performance.now();
    window.qxlPauses.push([last, now]);
    last = now;
  }, 10);
}

// The page that plot wrote, without the viewer's script: what holding the page costs.
function idlePage(html) {
  const page = readFileSync(html, "latin1");
  const at = page.lastIndexOf("<script>");
  const idle = html.replace(/\.html$/, "-idle.html");
  writeFileSync(idle, page.slice(0, at) + page.slice(page.indexOf("</script>", at) + 9), "latin1");
  return idle;
}

// baseline: the page whose renderer's memory the figures are above (the empty viewer, or the
// plot page without its script).
async function scenario(url, file, points, baseline) {
  const browser = await chromium.launch({
    executablePath: process.env.QXL_CHROMIUM || "/usr/bin/chromium",
    args: process.getuid() === 0 ? ["--no-sandbox"] : [],
  });
  const page = await browser.newPage({ viewport: { width: 1600, height: 900 } });
  await page.addInitScript(watchPauses);
  await page.goto(pathToFileURL(baseline).href);
  await page.waitForTimeout(500);
  const base = Math.max(0, ...(await renderers(browser)).map((pid) => memory(pid, "VmHWM")));
  // Each renderer's high-water mark, looked at now and then: one may end before the run does.
  const highs = new Map();
  const seen = []; // [when, highest so far]
  const look = async () => {
    for (const pid of await renderers(browser)) highs.set(pid, Math.max(highs.get(pid) || 0, memory(pid, "VmHWM")));
    const high = Math.max(0, ...highs.values());
    seen.push([Date.now(), high]);
    return high;
  };
  const looking = setInterval(() => look().catch(() => {}), 100);
  if (url) await page.goto(url);
  else await page.setInputFiles("#file", file);
  await page.waitForFunction(() => ["ready", "error"].includes(window.qxlViewer.status), null, { timeout: 600000, polling: 100 });
  const status = await page.evaluate(() => window.qxlViewer.status);
  if (status !== "ready") throw new Error(`page: ${await page.textContent("#message")}`);
  await page.waitForTimeout(200);
  const peakFirst = await look();
  const t = await page.evaluate(() => {
    const v = window.qxlViewer;
    const { openedAt, readAt, firstDrawAt } = v.timings();
    // Pauses that end before the log is handed over: the page's own thread while the file is read.
    const busy = Math.max(0, ...window.qxlPauses.filter(([a, b]) => a >= openedAt && b <= readAt).map(([a, b]) => b - a));
    const charts = v.charts();
    const plots = charts.panels || (charts.main ? [charts.main] : []);
    const plotted = plots.reduce((n, u) => n + u.series.length - 1, 0);
    return { openedAt, readAt, firstDrawAt, busy, plotted, readAtEpoch: performance.timeOrigin + readAt, reading: v.reading ? v.reading() : null };
  });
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
  // A channel added to the plot, then taken off again, where the page can say how long it took.
  const adding = await page.evaluate(() => {
    const v = window.qxlViewer;
    if (typeof v.toggleChannel !== "function") return null;
    const charts = v.charts();
    const shown = new Set((charts.panels || [charts.main]).flatMap((u) => u.series.slice(1).map((s) => s.label)));
    const c = v.summary().channels.find((c) => c.type === "Float" && !shown.has(c.mnemo)) || v.summary().channels[0];
    const ms = v.toggleChannel(c.id);
    v.toggleChannel(c.id);
    return ms;
  });
  const peak = await look();
  clearInterval(looking);
  await browser.close();
  const sorted = redraws.slice().sort((x, y) => x - y);
  // The high-water mark first seen after the log was handed over (sampled every 100 ms).
  const peakRead = (seen.find(([when]) => when >= t.readAtEpoch) || [0, peakFirst])[1];
  return {
    firstPlotMs: Math.round(t.firstDrawAt - (file ? t.openedAt : 0)),
    readMs: Math.round(t.readAt - t.openedAt),
    pageBusyMs: Math.round(t.busy),
    worker: t.reading ? t.reading.worker : "?",
    fastShare: t.reading ? `${((100 * t.reading.fastPoints) / points).toFixed(1)} %` : "?",
    plotted: t.plotted,
    zoomMedianMs: +sorted[sorted.length >> 1].toFixed(1),
    zoomMaxMs: +sorted[sorted.length - 1].toFixed(1),
    addChannelMs: adding == null ? "n/a" : +adding.toFixed(1),
    readBytesPerPoint: +((peakRead - base) / points).toFixed(1),
    firstPeakMB: Math.round(peakFirst / 1048576),
    firstBytesPerPoint: +((peakFirst - base) / points).toFixed(1),
    peakMB: Math.round(peak / 1048576),
    bytesPerPoint: +((peak - base) / points).toFixed(1),
  };
}

const rows = [];
for (const name of which) {
  const xml = await makeLog(name);
  const html = join(work, `bench-${name}${process.env.QXL_BENCH_VIEWER ? "-other" : ""}.html`);
  if (!existsSync(html) || statSync(html).mtimeMs < statSync(viewer).mtimeMs)
    execFileSync(tool, ["plot", xml, "-o", html, "--viewer", viewer], { stdio: "inherit" });
  const points = LOGS[name].channels * LOGS[name].rows;
  const mb = (f) => Math.round(statSync(f).size / 1048576);
  rows.push({ log: name, how: "file picker", fileMB: mb(xml), ...(await scenario(null, xml, points, viewer)) });
  rows.push({ log: name, how: "plot page", fileMB: mb(html), ...(await scenario(pathToFileURL(html).href, null, points, idlePage(html))) });
}
// What the channels beyond the plotted ones cost: the figures of channels above those of few
// (the same page and drawing), per point of channels.
for (const how of ["file picker", "plot page"]) {
  const many = rows.find((r) => r.log === "channels" && r.how === how);
  const few = rows.find((r) => r.log === "few" && r.how === how);
  if (!many || !few) continue;
  const points = LOGS.channels.channels * LOGS.channels.rows, fewPoints = LOGS.few.channels * LOGS.few.rows;
  const cost = (k) => +((many[k] * points - few[k] * fewPoints) / points).toFixed(1);
  rows.push({ log: "channels - few", how, readBytesPerPoint: cost("readBytesPerPoint"), firstBytesPerPoint: cost("firstBytesPerPoint"), bytesPerPoint: cost("bytesPerPoint") });
}
console.table(rows);
console.log(
  "firstPlotMs: from the file chosen (or the page's navigation) to the first drawn plot; readMs: reading alone;\n" +
    "pageBusyMs: the page's thread's longest pause while the file was read; zoom: one setView and its redraw (20 zooms);\n" +
    "readBytesPerPoint: the same as firstBytesPerPoint, at the end of the reading (sampled every 100 ms);\n" +
    "firstBytesPerPoint: the renderer's peak resident memory (VmHWM) above that of the page alone (the empty viewer; the\n" +
    "  plot page without its script, which holds the embedded log), per point, up to the first plot;\n" +
    "bytesPerPoint: the same after the zooms and the channel added;\n" +
    "channels - few: the figures of channels less those of few (its first 8 channels alone, the same page and\n" +
    "  drawing), per point of channels: what the channels beyond the plotted ones cost.",
);
