// quorxmllog watch with the page in headless Chromium, while a host records through the library:
// every point the host was told was stored is in the page once, at its time and value
// (after a reload too, and in two pages); the host's pauses, death and finalisation show as
// they happen; and what the watcher must refuse, it refuses.
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { appendFileSync, chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { request } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { launch, library, newPage, shot, tool, viewer, waitUntil, work } from "./support.mjs";

const here = new URL(".", import.meta.url).pathname;
let browser;
const children = [];

let built = true;
before(async () => {
  try {
    execFileSync(tool, ["watch", "--help"], { stdio: "ignore" });
  } catch {
    built = false; // a tool built without cpp-httplib
  }
  browser = await launch();
});

after(async () => {
  for (const child of children) if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
  if (browser) await browser.close();
});

function lines(child, onLine) {
  let rest = "";
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (text) => {
    rest += text;
    let at;
    while ((at = rest.indexOf("\n")) >= 0) onLine(rest.slice(0, at)), (rest = rest.slice(at + 1));
  });
}

// The watcher on dir: its address once it printed it.
async function watch(dir, options = {}) {
  if (!built) throw new Error("quorxmllog was built without watch (install libcpp-httplib-dev)");
  const { args = [], ...rest } = options;
  const child = spawn(tool, ["watch", dir, "--viewer", viewer, ...args], { stdio: ["ignore", "pipe", "pipe"], ...rest });
  children.push(child);
  let url = null, stderr = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (t) => (stderr += t));
  lines(child, (line) => {
    const m = line.match(/(http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]+))/);
    if (m) url = { href: m[1], port: Number(m[2]), token: m[3] };
  });
  // "close", not "exit": only then has all of its stderr been read.
  const exited = new Promise((resolve) => child.on("close", (code) => resolve(code)));
  await Promise.race([waitUntil(() => url, "the watcher's address"), exited]);
  return { child, url, exited, stderr: () => stderr };
}

// A host recording at rate points a second into dir.
async function host(dir, rate, channels = 3, options = {}) {
  const child = spawn("python3", [join(here, "live_host.py"), dir, String(rate), String(channels)], {
    stdio: ["pipe", "pipe", "inherit"],
    env: { ...process.env, QUORXMLLOGGER_LIBRARY: library },
    ...options,
  });
  children.push(child);
  const h = { child, acked: [], said: [] };
  lines(child, (line) => (line.startsWith("p ") ? h.acked.push(line.split(" ")) : h.said.push(line)));
  h.send = async (command, answer) => {
    const before = h.said.length;
    child.stdin.write(command + "\n");
    if (answer) return waitUntil(() => h.said.slice(before).find((l) => l.startsWith(answer)), `the host's "${answer}"`);
  };
  await waitUntil(() => h.said.includes("ready"), "the host");
  return h;
}

// What the host acknowledged, per channel, as the page must hold it.
function expected(h, strings) {
  const all = {};
  for (const [, c, t, ...v] of h.acked) {
    const text = v.join(" ");
    const e = (all[c] = all[c] || { t: [], v: [] });
    e.t.push(Number(t));
    e.v.push(strings.has(c) ? text : Number(text));
  }
  return all;
}

async function total(page) {
  return page.evaluate(() => Object.values(window.qxlLive.points()).reduce((n, c) => n + c.points, 0));
}

async function assertAllPoints(page, h, strings) {
  const want = expected(h, strings);
  const count = h.acked.length;
  await page.waitForFunction((n) => window.qxlLive && Object.values(window.qxlLive.points()).reduce((k, c) => k + c.points, 0) >= n, count, { timeout: 20000 });
  const got = await page.evaluate(() => window.qxlLive.points());
  for (const [id, e] of Object.entries(want)) {
    assert.deepEqual(got[id].t, e.t, `channel ${id}: times`);
    assert.deepEqual(got[id].v, e.v, `channel ${id}: values`);
  }
  assert.equal(await total(page), count, "no point twice");
}

async function liveState(page) {
  return page.evaluate(() => window.qxlLive.state);
}

function waitState(page, shown, timeout = 20000) {
  return page.waitForFunction((s) => window.qxlLive && window.qxlLive.state.shown === s, shown, { timeout });
}

function fresh(name) {
  const dir = mkdtempSync(join(work, `watch-${name}-`));
  return dir;
}

// A raw request, so that Host and Origin are what the test says.
function get(port, path, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = request({ host: "127.0.0.1", port, path, headers, agent: false }, (res) => {
      let body = "";
      res.setEncoding("utf8");
      res.on("data", (t) => (body += t));
      res.on("end", () => resolve({ status: res.statusCode, body }));
    });
    req.on("error", reject);
    req.end();
  });
}

describe("watch while a host records", () => {
  test("every acknowledged point once, at its time and value: live, after a reload, in two pages; pause and finalise shown", async () => {
    const dir = fresh("run");
    const w = await watch(dir);
    const page = await newPage(browser);
    await page.goto(w.url.href);
    await waitState(page, "waiting");
    const h = await host(dir, 400);
    await waitState(page, "recording");
    const second = await newPage(browser);
    await second.goto(w.url.href);
    await h.send("channel", "declared");
    await new Promise((r) => setTimeout(r, 1500));
    await page.reload();
    await waitState(page, "recording");
    await new Promise((r) => setTimeout(r, 1000));
    const view = await page.evaluate(() => [window.qxlViewer.view(), window.qxlViewer.full()]);
    // Following: the view ends at the newest point, 60 s wide at most.
    assert.ok(view[0][1] === view[1][1], `the view ends at the newest point: ${view}`);
    await shot(page, "watch-recording");

    await h.send("pause", "paused");
    await waitState(page, "quiet");
    assert.match((await liveState(page)).text, /No new point for \d+ s.*quorxmllog recover/);
    await shot(page, "watch-quiet");
    await h.send("resume", "resumed");
    await waitState(page, "recording");
    await h.send("stop", "stopped");
    const strings = new Set([String(3)]); // the String channel is declared after the three Float ones
    await assertAllPoints(page, h, strings);
    await assertAllPoints(second, h, strings);
    const summary = await page.evaluate(() => window.qxlViewer.summary());
    assert.deepEqual(summary.channels.map((c) => c.mnemo), ["C0", "C1", "C2", "Mode", "New4"]);
    assert.equal(summary.name, "Live <bench> & run");

    await h.send(`finalise ${join(dir, "..", `${dir.split("/").pop()}.xml`)}`, "finalised");
    await page.waitForFunction(() => /Finalised to .*points may still follow/.test(window.qxlLive.state.text));
    await h.send("reset", "reset");
    await waitState(page, "ended");
    assert.match((await liveState(page)).text, /Finalised to .*purged: the run is over/);
    await shot(page, "watch-finalised");
    assert.deepEqual(page.errors, []);
    h.child.stdin.end();
    await page.close();
    await second.close();
    w.child.kill();
  });

  test("a run finalised and reset at once is shown finalised, whatever the timing between two reads; a dropped one dropped", async () => {
    // The watcher reads ten times a second: these delays between FinalizeLog and ResetLog fall
    // within one read's interval, across one, and across several.
    const cases = [
      { delay: 0, final: true },
      { delay: 30, final: true },
      { delay: 70, final: true },
      { delay: 250, final: true },
      { delay: 0, final: false },
    ];
    for (const c of cases) {
      const dir = fresh("end");
      const w = await watch(dir);
      const page = await newPage(browser);
      await page.goto(w.url.href);
      const h = await host(dir, 200);
      await waitState(page, "recording");
      const file = join(dir, "..", `${dir.split("/").pop()}.xml`);
      await h.send(`end ${c.delay}${c.final ? ` ${file}` : ""}`, "ended");
      await waitState(page, "ended");
      const text = (await liveState(page)).text;
      if (c.final) assert.match(text, new RegExp(`^Finalised to ${file.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}; its temporary files are purged`), `${c.delay} ms: ${text}`);
      else assert.match(text, /^The host dropped the log without finalising it/, text);
      if (c.delay === 0 && c.final) await shot(page, "watch-finalised-at-once");
      assert.deepEqual(page.errors, []);
      h.child.stdin.end();
      await page.close();
      w.child.kill();
    }
  });

  test("a host killed is shown gone; one that lives but is silent, quiet", async () => {
    const dir = fresh("gone");
    const w = await watch(dir);
    const page = await newPage(browser);
    await page.goto(w.url.href);
    const h = await host(dir, 200);
    await waitState(page, "recording");
    await h.send("pause", "paused");
    await waitState(page, "quiet");
    assert.match((await liveState(page)).text, /^No new point for \d+ s/);
    h.child.kill("SIGKILL");
    await waitState(page, "gone");
    assert.match((await liveState(page)).text, new RegExp(`^Host gone: process ${h.child.pid} no longer runs on .*recover the run with quorxmllog recover`));
    await shot(page, "watch-host-gone");
    assert.deepEqual(page.errors, []);
    await page.close();
    w.child.kill();
  });

  test("follow window, pause by a zoom, and scroll back over everything received", async () => {
    const dir = fresh("follow");
    const h = await host(dir, 200);
    const w = await watch(dir);
    const page = await newPage(browser);
    await page.goto(w.url.href);
    await waitState(page, "recording");
    await page.selectOption("#live-window", "10");
    await new Promise((r) => setTimeout(r, 2500));
    let [view, full] = await page.evaluate(() => [window.qxlViewer.view(), window.qxlViewer.full()]);
    assert.equal(view[1], full[1]);
    // A zoom of the user's stops following; the data keeps coming.
    await page.evaluate(() => window.qxlViewer.setView(window.qxlViewer.full()[0], window.qxlViewer.full()[0] + 500));
    const held = await page.evaluate(() => window.qxlViewer.view());
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal((await liveState(page)).paused, true);
    assert.deepEqual(await page.evaluate(() => window.qxlViewer.view()), held);
    assert.match((await liveState(page)).text, /Paused: [\d,]+ points came since/);
    // Cursors and statistics on live data.
    await page.evaluate((t) => (window.qxlViewer.setCursor("a", t[0] + 100), window.qxlViewer.setCursor("b", t[0] + 400)), held);
    const readout = await page.textContent("#readout");
    assert.match(readout, /C0/);
    await shot(page, "watch-paused");
    await page.click("#live-pause");
    await new Promise((r) => setTimeout(r, 500));
    [view, full] = await page.evaluate(() => [window.qxlViewer.view(), window.qxlViewer.full()]);
    assert.equal(view[1], full[1]);
    assert.ok(view[1] - view[0] <= 10000 + 1e-6);
    h.child.kill("SIGKILL");
    await waitState(page, "gone");
    assert.match((await liveState(page)).text, /^Host gone: process \d+ no longer runs.*its journal is left unfinished: recover the run with quorxmllog recover/i);
    // A new host on the directory keeps the dead one's files: the page says where.
    const next = await host(dir, 10);
    await page.waitForFunction(() => /unfinished-/.test(window.qxlLive.state.text), null, { timeout: 20000 });
    assert.match((await liveState(page)).text, /Host gone.*unfinished-.*quorxmllog recover/);
    await shot(page, "watch-kept");
    next.child.kill("SIGKILL");
    w.child.kill();
    await page.close();
  });
});

describe("watch refuses", () => {
  test("requests without the token, or from another Host or Origin", async () => {
    const dir = fresh("refuse");
    const w = await watch(dir);
    const { port, token } = w.url;
    const own = { Host: `127.0.0.1:${port}` };
    const cases = [
      ["/", own, 403],
      [`/?token=${token.replace(/.$/, (c) => (c === "0" ? "1" : "0"))}`, own, 403],
      [`/events`, own, 403],
      [`/?token=${token}`, { Host: "attacker.example" }, 421],
      [`/?token=${token}`, { Host: `localhost.attacker.example:${port}` }, 421],
      [`/events?token=${token}`, { ...own, Origin: "http://attacker.example" }, 403],
      [`/?token=${token}`, { ...own, Origin: `http://127.0.0.1:${port + 1}` }, 403],
      [`/?token=${token}`, own, 200],
      [`/?token=${token}`, { Host: `localhost:${port}`, Origin: `http://localhost:${port}` }, 200],
    ];
    for (const [path, headers, status] of cases) {
      const res = await get(port, path, headers);
      assert.equal(res.status, status, `${path} ${JSON.stringify(headers)}`);
      if (status !== 200) assert.doesNotMatch(res.body, /QXL|<script/);
    }
    w.child.kill();
  });

  test("a folder of runs: the page lists them, and serves only those", async () => {
    const parent = fresh("runs");
    for (const name of ["unfinished-20261225T000000Z-0123456789abcdef", "bench 2"]) {
      mkdirSync(join(parent, name));
      // The per-user name of the journal is found as the plain one.
      const journal = name === "bench 2" ? `TempXmlLogJournal-${process.getuid()}.xml` : "TempXmlLogJournal.xml";
      writeFileSync(join(parent, name, journal), '<QuorXmlLogJournal Version="1"/>\r\n<Log Name="R" Type="Measurement" Duration="1"/>\r\n');
    }
    mkdirSync(join(parent, "empty"));
    const w = await watch(parent);
    const { port, token } = w.url;
    const own = { Host: `127.0.0.1:${port}` };
    const list = await get(port, `/?token=${token}`, own);
    assert.equal(list.status, 200);
    assert.match(list.body, /run=bench%202">bench 2</);
    assert.match(list.body, /run=unfinished-20261225T000000Z-0123456789abcdef"/);
    assert.doesNotMatch(list.body, /empty/);
    for (const run of ["empty", "..", "../watch-runs", "%2Fetc"]) assert.equal((await get(port, `/events?token=${token}&run=${run}`, own)).status, 404, run);
    const page = await newPage(browser);
    await page.goto(`${w.url.href}&run=bench%202`);
    await page.waitForFunction(() => window.qxlViewer.summary() && window.qxlViewer.summary().name === "R");
    w.child.kill();
    await page.close();
  });

  test("a planted link or FIFO, and a point file cut mid-line (only whole lines taken)", async () => {
    const dir = fresh("planted");
    const journal = [
      '<QuorXmlLogJournal Version="1"/>',
      '<Log Name="Planted" Type="Measurement" Duration="1"/>',
      '<Channel Id="0" Mnemo="A" Label="" Type="Float" Unit=""/>',
      '<Channel Id="1" Mnemo="B" Label="" Type="Float" Unit=""/>',
      '<Channel Id="2" Mnemo="C" Label="" Type="Float" Unit=""/>',
    ];
    writeFileSync(join(dir, "TempXmlLogJournal.xml"), journal.map((l) => l + "\r\n").join(""));
    writeFileSync(join(dir, "secret.xml"), '<Point Timestamp="1" Value="666.000000"/>\r\n');
    symlinkSync(join(dir, "secret.xml"), join(dir, "PointChannel_0.xml"));
    execFileSync("mkfifo", [join(dir, "PointChannel_1.xml")]);
    writeFileSync(join(dir, "PointChannel_2.xml"), '<Point Timestamp="1" Value="1.000000"/>\r\n<Point Timestamp="2" Value="2.000000"/>\r\n<Point Timestamp="3" Val');
    const w = await watch(dir);
    const page = await newPage(browser);
    await page.goto(w.url.href);
    await page.waitForFunction(() => window.qxlLive && window.qxlLive.faults().length >= 2);
    const faults = await page.evaluate(() => window.qxlLive.faults());
    assert.ok(faults.some((f) => /PointChannel_0\.xml: a symbolic link: refused/.test(f)), faults.join("\n"));
    assert.ok(faults.some((f) => /PointChannel_1\.xml: a FIFO: refused/.test(f)), faults.join("\n"));
    await page.waitForFunction(() => window.qxlLive.points()["2"].points === 2);
    let points = await page.evaluate(() => window.qxlLive.points());
    assert.deepEqual(points["0"].t, []);
    assert.deepEqual(points["2"].t, [1, 2]);
    appendFileSync(join(dir, "PointChannel_2.xml"), 'ue="3.000000"/>\r\n');
    await page.waitForFunction(() => window.qxlLive.points()["2"].points === 3);
    points = await page.evaluate(() => window.qxlLive.points());
    assert.deepEqual(points["2"].v, [1, 2, 3]);
    await shot(page, "watch-refused");
    // A journal that is a link is refused as a whole.
    const other = fresh("planted-journal");
    symlinkSync(join(dir, "TempXmlLogJournal.xml"), join(other, "TempXmlLogJournal.xml"));
    const w2 = await watch(other);
    const page2 = await newPage(browser);
    await page2.goto(w2.url.href);
    await page2.waitForFunction(() => window.qxlLive && window.qxlLive.faults().length === 1);
    assert.match((await page2.evaluate(() => window.qxlLive.faults()))[0], /TempXmlLogJournal\.xml: a symbolic link: refused/);
    assert.deepEqual(await page2.evaluate(() => window.qxlViewer.summary()), null);
    // A journal line that no record can hold: named with its place, nothing after it taken.
    const bad = fresh("bad-journal");
    writeFileSync(join(bad, "TempXmlLogJournal.xml"), [journal[0], journal[1], '<Channel Id="0" Mnemo="A" Label="" Type="Float" Unit=""/>', '<Channel Id="1" Mnemo="B" Lbl="" Type="Float" Unit=""/>', journal[4]].map((l) => l + "\r\n").join(""));
    const w3 = await watch(bad);
    const page3 = await newPage(browser);
    await page3.goto(w3.url.href);
    await page3.waitForFunction(() => window.qxlLive && window.qxlLive.faults().length === 1);
    assert.match((await page3.evaluate(() => window.qxlLive.faults()))[0], /TempXmlLogJournal\.xml:4:\d+: /);
    assert.deepEqual((await page3.evaluate(() => window.qxlViewer.summary())).channels.map((c) => c.mnemo), ["A"]);
    w.child.kill();
    w2.child.kill();
    w3.child.kill();
    await page.close();
    await page2.close();
    await page3.close();
  });

  test("usage: no DIR, a DIR that is not there, --help", async () => {
    if (!built) throw new Error("quorxmllog was built without watch (install libcpp-httplib-dev)");
    const status = (args) => {
      try {
        execFileSync(tool, ["watch", ...args], { stdio: ["ignore", "pipe", "pipe"], encoding: "utf8" });
        return [0, ""];
      } catch (e) {
        return [e.status, e.stderr];
      }
    };
    assert.deepEqual(status(["--help"]), [0, ""]);
    assert.equal(status([])[0], 2);
    assert.equal(status(["a", "b"])[0], 2);
    const [code, stderr] = status([join(work, "no-such-dir")]);
    assert.equal(code, 1);
    assert.match(stderr, /no-such-dir: no such directory/);
  });

  test("--open hands the address to xdg-open as one argument, no shell", async () => {
    const bin = fresh("open-bin");
    const said = join(bin, "said");
    writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$#" "$@" > '${said}'\n`);
    chmodSync(join(bin, "xdg-open"), 0o755);
    const w = await watch(fresh("open"), { env: { ...process.env, PATH: `${bin}:${process.env.PATH}` }, args: ["--open"] });
    await waitUntil(() => existsSync(said) && readFileSync(said, "utf8").includes("token"), "xdg-open");
    assert.deepEqual(readFileSync(said, "utf8").trim().split("\n"), ["1", w.url.href]);
    w.child.kill();
  });

  test("as root, another user's live folder, alone and in a folder of runs: its journal chosen as recover does", async (t) => {
    if (process.getuid() !== 0) return t.skip("skipped: needs root to make a second user");
    const user = "qxlwatch";
    try {
      execFileSync("id", [user], { stdio: "ignore" });
    } catch {
      execFileSync("useradd", ["--system", "--no-create-home", "--shell", "/usr/sbin/nologin", user]);
    }
    const uid = Number(execFileSync("id", ["-u", user], { encoding: "utf8" }));
    const gid = Number(execFileSync("id", ["-g", user], { encoding: "utf8" }));
    const runs = fresh("root-runs");
    chmodSync(runs, 0o755);
    chmodSync(work, 0o755);
    const dir = join(runs, "theirs");
    mkdirSync(dir);
    execFileSync("chown", [`${uid}:${gid}`, dir]);
    const h = await host(dir, 200, 3, { uid, gid });
    await waitUntil(() => existsSync(join(dir, `TempXmlLogJournal-${uid}.xml`)), "their journal");
    for (const [watched, run] of [[dir, ""], [runs, "theirs"]]) {
      const w = await watch(watched);
      if (run) {
        const list = await get(w.url.port, `/?token=${w.url.token}`, { Host: `127.0.0.1:${w.url.port}` });
        assert.match(list.body, /<li><a href="\/\?token=[0-9a-f]+&amp;run=theirs">theirs<\/a>/, list.body);
      }
      const page = await newPage(browser);
      await page.goto(run ? `${w.url.href}&run=${run}` : w.url.href);
      await waitState(page, "recording");
      const seen = h.acked.length;
      await page.waitForFunction((n) => Object.values(window.qxlLive.points()).reduce((k, c) => k + c.points, 0) >= n, seen);
      assert.deepEqual(page.errors, []);
      await page.close();
      w.child.kill();
    }
    h.child.stdin.end();
  });

  test("a directory of another user (as root)", async (t) => {
    if (process.getuid() !== 0) return t.skip("skipped: needs root to make a second user");
    const user = "qxlwatch";
    try {
      execFileSync("id", [user], { stdio: "ignore" });
    } catch {
      execFileSync("useradd", ["--system", "--no-create-home", "--shell", "/usr/sbin/nologin", user]);
    }
    const uid = Number(execFileSync("id", ["-u", user], { encoding: "utf8" }));
    const gid = Number(execFileSync("id", ["-g", user], { encoding: "utf8" }));
    const dir = fresh("other-user"); // root's
    chmodSync(dir, 0o755);
    chmodSync(work, 0o755);
    const w = await watch(dir, { uid, gid });
    assert.equal(await w.exited, 1);
    assert.match(w.stderr(), /another user's directory: refused/);
    assert.equal(w.url, null);
  });
});
