// Benchmarks of quorxmllog watch (not part of any test run; nothing fails on a time).
// Usage: node bench/watch.mjs QUORXMLLOG WATCH_LOAD [ROUNDS] [--busy N] [--soak SECONDS] [--only cost|latency|soak]
//   (build/bench/bin/quorxmllog and build/bench/bin/watch_load, from bench/run.sh's build)
//   --busy N: N processes spinning on the CPU beside the whole run (the load a bench PC has)
// 1. The host's AddFloat with a watcher and a page's stream running against its directory,
//    over the same without: the median of per-round ratios, interleaved rounds.
// 2. From AddFloat returning to the point in a stream read here, in the page's handler (its
//    count) and drawn in the page (Chromium), every point: p50, p95, p99, at 10,000 and at
//    100,000 points a second over 100 channels; and the page's bytes a point received. The
//    values zigzag over their whole range from point to point (the hardest plot to draw: in
//    headless Chromium a 2D canvas is drawn in software on the page's own thread), and at
//    100,000 a second also follow a smooth wave, as a measured signal does.
// 3. The watcher's resident memory, first and last, while a host appends as fast as it can
//    for SECONDS (default 60) with a page's stream read: far more lines than an hour at
//    the rates above.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";

const args = process.argv.slice(2);
const flag = (name, fallback) => {
  const at = args.indexOf(name);
  return at < 0 ? fallback : args.splice(at, 2)[1];
};
const busy = Number(flag("--busy", 0));
const soakSeconds = Number(flag("--soak", 60));
const only = flag("--only", "");
const [tool, load] = args.slice(0, 2).map((p) => resolve(p));
const rounds = Number(args[2] || 7);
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

// A page's stream, read and dropped; with arrived, each points event's times are kept
// with the wall clock of its arrival.
function stream(url, arrived) {
  const req = request({ host: "127.0.0.1", port: url.port, path: `/events?token=${url.token}`, headers: { Host: `127.0.0.1:${url.port}` } }, (res) => {
    if (!arrived) return void res.resume();
    let text = "";
    res.setEncoding("utf8");
    res.on("data", (chunk) => {
      const now = Date.now();
      text += chunk;
      let end;
      while ((end = text.indexOf("\n\n")) >= 0) {
        const event = text.slice(0, end);
        text = text.slice(end + 2);
        if (!event.startsWith("event: points\n")) continue;
        const times = [];
        for (const c of Object.values(JSON.parse(event.slice(event.indexOf("data: ") + 6)))) times.push(...c.t);
        arrived.push([now, times]);
      }
    });
  });
  req.end();
  return req;
}

function percentiles(log, epoch) {
  const lat = [];
  for (const [at, times] of log) for (const t of times) lat.push(at - (epoch + t));
  lat.sort((a, b) => a - b);
  const p = (q) => lat[Math.min(lat.length - 1, Math.floor(q * lat.length))];
  return `p50 ${p(0.5)} ms, p95 ${p(0.95)} ms, p99 ${p(0.99)} ms over ${lat.length} points`;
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

async function latency(browser, rate, seconds, signal = "zigzag") {
  const dir = mkdtempSync(join(scratch, `rate-${rate}-`));
  const w = await watcher(dir);
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.goto(w.url.href);
  await page.waitForFunction(() => window.qxlLive);
  await page.evaluate(() => window.qxlLive.measure(true));
  const arrived = [];
  const s = stream(w.url, arrived);
  const epoch = Date.now();
  const host = spawn(load, ["rate", dir, "100", String(rate), String(seconds), String(epoch), signal], { stdio: ["ignore", "pipe", "inherit"] });
  let said = "";
  host.stdout.on("data", (t) => (said += t));
  await new Promise((r) => host.stdout.on("data", () => said.includes("done") && r()));
  const [, total, took] = said.trim().split(" ").map(Number);
  await page.waitForFunction((n) => window.qxlLive.bytes().points >= n, total, { timeout: 120000 });
  await new Promise((r) => host.on("exit", r));
  s.destroy();
  const drawn = await page.evaluate(() => window.qxlLive.drawn());
  const received = await page.evaluate(() => window.qxlLive.received());
  const bytes = await page.evaluate(() => window.qxlLive.bytes());
  console.log(
    `${rate.toLocaleString("en-US")} points/s asked, ${(total / took).toFixed(0)} recorded, 100 channels (${signal}), ${seconds} s, ${busy} busy processes: from AddFloat\n` +
      `  to the stream:         ${percentiles(arrived, epoch)}\n` +
      `  to the page's handler: ${percentiles(received, epoch)}\n` +
      `  to drawn:              ${percentiles(drawn, epoch)}\n` +
      `  page arrays ${(bytes.bytes / bytes.points).toFixed(1)} bytes a point`,
  );
  await page.close();
  w.child.kill();
  rmSync(dir, { recursive: true, force: true });
}

// The watcher's resident memory while a host appends as fast as it can.
async function soak(seconds) {
  const dir = mkdtempSync(join(scratch, "soak-"));
  const w = await watcher(dir);
  const s = stream(w.url);
  await new Promise((r) => setTimeout(r, 300));
  const samples = [];
  const sampler = setInterval(() => samples.push(rss(w.child.pid)), 1000);
  const host = spawn(load, ["for", dir, "100", String(seconds)], { stdio: ["ignore", "pipe", "inherit"] });
  let said = "";
  host.stdout.on("data", (t) => (said += t));
  await new Promise((r) => host.on("exit", r));
  clearInterval(sampler);
  const points = Number(said.trim().split(" ")[1]);
  const mb = (x) => (x / 1048576).toFixed(1);
  const k = Math.max(1, Math.floor(samples.length / 10));
  const early = samples.slice(k, 2 * k), late = samples.slice(-k);
  console.log(
    `watcher resident memory, a host appending as fast as it can over 100 channels for ${seconds} s (${points.toLocaleString("en-US")} points): ` +
      `first ${mb(samples[0])} MB, after ${k}-${2 * k} s ${mb(Math.max(...early))} MB, last ${k} s ${mb(Math.max(...late))} MB, highest ${mb(Math.max(...samples))} MB (${samples.length} samples)`,
  );
  s.destroy();
  w.child.kill();
  rmSync(dir, { recursive: true, force: true });
}

const browser = await chromium.launch({
  executablePath: process.env.QXL_CHROMIUM || "/usr/bin/chromium",
  args: process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [],
});
const spinners = Array.from({ length: busy }, () => spawn(process.execPath, ["-e", "for (;;);"], { stdio: "ignore" }));
try {
  if (!only || only === "cost") await cost();
  if (!only || only === "latency") {
    await latency(browser, 10000, 20);
    await latency(browser, 100000, 20);
    await latency(browser, 100000, 20, "smooth");
  }
  if (!only || only === "soak") await soak(soakSeconds);
} finally {
  for (const p of spinners) p.kill();
  await browser.close();
  rmSync(scratch, { recursive: true, force: true });
  rmSync(viewer, { force: true });
}
