// Benchmarks of quorxmllog watch (not part of any test run; nothing fails on a time).
// Usage: node bench/watch.mjs QUORXMLLOG WATCH_LOAD [ROUNDS]
//   (build/bench/bin/quorxmllog and build/bench/bin/watch_load, from bench/run.sh's build)
// 1. The host's AddFloat with a watcher and a page's stream running against its directory,
//    over the same without: the median of per-round ratios, interleaved rounds.
// 2. From AddFloat returning to the point drawn in the page (Chromium), every point: p50, p95,
//    p99, at 10,000 and at 100,000 points a second over 100 channels.
// 3. The page's bytes a point received (its arrays; and the renderer's resident memory growth),
//    and the watcher's resident memory sampled through the fastest run.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";

const [tool, load] = process.argv.slice(2, 4).map((p) => resolve(p));
const rounds = Number(process.argv[4] || 7);
const viewer = join(tmpdir(), `qxl-watch-bench-${process.pid}.html`);
execFileSync("node", [join(import.meta.dirname, "..", "build.mjs"), "--out", viewer], { stdio: "ignore" });
const scratch = mkdtempSync(join(process.env.QXL_BENCH_DIR || tmpdir(), "qxl-watch-bench-"));

function rss(pid) {
  try {
    return Number(readFileSync(`/proc/${pid}/status`, "utf8").match(/VmRSS:\s+(\d+) kB/)[1]) * 1024;
  } catch {
    return 0;
  }
}

async function watcher(dir) {
  const child = spawn(tool, ["watch", dir, "--viewer", viewer], { stdio: ["ignore", "pipe", "inherit"] });
  const url = await new Promise((resolve) => {
    let text = "";
    child.stdout.on("data", (t) => {
      text += t;
      const m = text.match(/http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]+)/);
      if (m) resolve({ href: m[0], port: Number(m[1]), token: m[2] });
    });
  });
  return { child, url };
}

// A page's stream, read and dropped.
function stream(url) {
  const req = request({ host: "127.0.0.1", port: url.port, path: `/events?token=${url.token}`, headers: { Host: `127.0.0.1:${url.port}` } }, (res) => res.resume());
  req.end();
  return req;
}

const quartiles = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return [at(0.25), at(0.5), at(0.75)];
};

async function cost() {
  const ratios = [];
  const CH = 100, POINTS = 200000;
  for (let r = 0; r < rounds; r++) {
    const times = {};
    for (const watched of r % 2 ? [true, false] : [false, true]) {
      const dir = mkdtempSync(join(scratch, "cost-"));
      let w = null, s = null;
      if (watched) {
        w = await watcher(dir);
        s = stream(w.url);
        await new Promise((r) => setTimeout(r, 300));
      }
      times[watched] = Number(execFileSync(load, ["cost", dir, String(CH), String(POINTS)], { encoding: "utf8" }));
      if (s) s.destroy();
      if (w) w.child.kill();
      rmSync(dir, { recursive: true, force: true });
    }
    ratios.push(times.true / times.false);
    console.error(`round ${r + 1}: ${times.false} ns without, ${times.true} ns with a watcher`);
  }
  const [q1, median, q3] = quartiles(ratios);
  console.log(`AddFloat with a watcher / without (100 channels, ${POINTS} points, ${rounds} rounds): median ${median.toFixed(3)} (quartiles ${q1.toFixed(3)}-${q3.toFixed(3)}; target <= 1.02)`);
}

async function latency(browser, rate, seconds) {
  const dir = mkdtempSync(join(scratch, `rate-${rate}-`));
  const w = await watcher(dir);
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.goto(w.url.href);
  await page.waitForFunction(() => window.qxlLive);
  await page.evaluate(() => window.qxlLive.measure(true));
  const epoch = Date.now();
  const samples = [];
  const sampler = setInterval(() => samples.push(rss(w.child.pid)), 1000);
  const host = spawn(load, ["rate", dir, "100", String(rate), String(seconds), String(epoch)], { stdio: ["ignore", "pipe", "inherit"] });
  let said = "";
  host.stdout.on("data", (t) => (said += t));
  await new Promise((r) => host.stdout.on("data", () => said.includes("done") && r()));
  const [, total, took] = said.trim().split(" ").map(Number);
  await page.waitForFunction((n) => window.qxlLive.bytes().points >= n, total, { timeout: 120000 });
  clearInterval(sampler);
  await new Promise((r) => host.on("exit", r));
  const drawn = await page.evaluate(() => window.qxlLive.drawn());
  const lat = [];
  for (const [at, times] of drawn) for (const t of times) lat.push(at - (epoch + t));
  lat.sort((a, b) => a - b);
  const p = (q) => lat[Math.min(lat.length - 1, Math.floor(q * lat.length))];
  const bytes = await page.evaluate(() => window.qxlLive.bytes());
  console.log(
    `${rate.toLocaleString("en-US")} points/s asked, ${(total / took).toFixed(0)} recorded, 100 channels, ${seconds} s: ` +
      `AddFloat to drawn p50 ${p(0.5)} ms, p95 ${p(0.95)} ms, p99 ${p(0.99)} ms over ${lat.length} points; ` +
      `page arrays ${(bytes.bytes / bytes.points).toFixed(1)} bytes a point; watcher RSS ${(samples[0] / 1048576).toFixed(1)}-${(Math.max(...samples) / 1048576).toFixed(1)} MB (first, highest of ${samples.length} samples), last ${(samples[samples.length - 1] / 1048576).toFixed(1)} MB`,
  );
  await page.close();
  w.child.kill();
  rmSync(dir, { recursive: true, force: true });
}

const browser = await chromium.launch({
  executablePath: process.env.QXL_CHROMIUM || "/usr/bin/chromium",
  args: process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [],
});
try {
  await cost();
  await latency(browser, 10000, 20);
  await latency(browser, 100000, 20);
} finally {
  await browser.close();
  rmSync(scratch, { recursive: true, force: true });
  rmSync(viewer, { force: true });
}
