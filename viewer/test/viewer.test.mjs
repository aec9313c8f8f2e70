// The viewer in headless Chromium, on logs recorded by the library: what the page lists,
// draws and says, against figures that reference.py takes from the same files with expat.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { expectedRow, launch, newPage, openFile, python, reference, repo, rowOf, run, settled, shot, table, tool, viewer, work } from "./support.mjs";

let browser;
const logs = {};

before(async () => {
  run(tool, ["demo", "-o", join(work, "demo.xml"), "--seconds", "600"]);
  python("make_logs.py", [work]);
  for (const name of ["demo", "awkward", "strings"]) logs[name] = join(work, `${name}.xml`);
  // Faults: cut inside the fourth channel's points, a bare "&" in a value, another kind of
  // XML file, and an empty file.
  const demo = readFileSync(logs.demo, "utf8");
  const lines = demo.split("\n");
  const cut = lines.findIndex((l) => l.includes("<Mnemo>ErrState")) + 60;
  assert.match(lines[cut], /<Point /);
  const truncated = lines.slice(0, cut).join("\n") + "\n" + lines[cut].slice(0, lines[cut].indexOf("Value=") + 3);
  writeFileSync((logs.truncated = join(work, "truncated.xml")), truncated);
  const bad = lines.findIndex((l, i) => i > 700 && l.includes("<Point"));
  lines[bad] = lines[bad].replace(/Value="[^"]*"/, 'Value="a & b"');
  writeFileSync((logs.illformed = join(work, "illformed.xml")), lines.join("\n"));
  logs.schema = join(repo, "schema", "ECUDataLogFile.xsd");
  writeFileSync((logs.empty = join(work, "empty.xml")), "");
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
});

async function chartState(page) {
  return page.evaluate(() => {
    const { main, lane, panels } = window.qxlViewer.charts();
    const box = (u) => u && { left: u.bbox.left, width: u.bbox.width, min: u.scales.x.min, max: u.scales.x.max };
    return { main: box(main), lane: box(lane), series: panels.reduce((n, u) => n + u.series.length - 1, 0) };
  });
}

// Every channel with the figures of the file, in the table and behind the page.
async function checkChannels(page, ref) {
  const rows = await table(page);
  assert.deepEqual(rows.map(rowOf), ref.channels.map(expectedRow));
  const summary = await page.evaluate(() => window.qxlViewer.summary());
  for (const [i, c] of ref.channels.entries()) {
    assert.deepEqual(summary.channels[i].legend, c.legend, `legend of ${c.mnemo}`);
    assert.deepEqual(summary.channels[i].zones, c.zones, `zones of ${c.mnemo}`);
    assert.equal(summary.channels[i].notNumbers, c.notNumbers, `not numbers in ${c.mnemo}`);
  }
}

// A band for each zone and legend entry of the shown Float channels, tinted on the canvas.
async function checkBands(page, ref) {
  const drawn = await page.evaluate(() => window.qxlViewer.drawn());
  const floats = ref.channels.filter((c) => c.type === "Float");
  const label = (b) => `${b.channel}:${b.label}`;
  assert.deepEqual(drawn.zones.map(label).sort(), floats.flatMap((c) => c.zones.map((z) => `${c.id}:${z}`)).sort());
  assert.deepEqual(drawn.legends.map(label).sort(), floats.flatMap((c) => c.legend.map((l) => `${c.id}:${l}`)).sort());
  for (const zone of drawn.zones) {
    const tinted = await page.evaluate((z) => {
      const u = window.qxlViewer.charts().panels[z.panel];
      let n = 0;
      for (let k = 0; k < 20; k++) {
        const x = Math.round((z.left + 4 + ((z.width - 8) * k) / 19) * devicePixelRatio);
        const y = Math.round((z.top + z.height / 2) * devicePixelRatio);
        const [r, g, b] = u.ctx.getImageData(x, y, 1, 1).data;
        if (Math.max(255 - r, 255 - g, 255 - b) > 12) n++;
      }
      return n;
    }, zone);
    assert.ok(tinted >= 15, `zone ${zone.label} is shaded (${tinted} of 20 samples)`);
  }
}

async function checkLanes(page, ref) {
  const drawn = await page.evaluate(() => window.qxlViewer.drawn());
  const strings = ref.channels.filter((c) => c.type === "String");
  assert.deepEqual(
    drawn.lanes.map((l) => [l.channel, l.texts.map((t) => [t.time, t.text])]),
    strings.map((c) => [c.id, c.texts]),
  );
}

// The legend row of a channel with the cursor at time t (zoomed in so that a pixel is sure).
async function legendAt(page, mnemo, t) {
  await page.evaluate((t) => window.qxlViewer.setView(t - 3000, t + 3000), t);
  const at = await page.evaluate((t) => {
    const u = window.qxlViewer.charts().main;
    const r = u.over.getBoundingClientRect();
    return { x: r.left + u.valToPos(t, "x"), y: r.top + r.height / 2 };
  }, t);
  await page.mouse.move(at.x, at.y);
  return page.evaluate((mnemo) => {
    for (const row of document.querySelectorAll(".u-legend .u-series"))
      if (row.querySelector(".u-label").textContent === mnemo) return row.querySelector(".u-value").textContent;
    return null;
  }, mnemo);
}

describe("logs", () => {
  test("the demo log: channels, zones, legend, lane, cursor, zoom and pan", async () => {
    const page = await newPage(browser);
    assert.equal(await openFile(page, logs.demo), "ready");
    const ref = reference(logs.demo);
    assert.equal(await page.textContent("#log-name"), ref.header.name);
    assert.equal(await page.textContent("#log-type"), ref.header.type);
    assert.equal(await page.textContent("#log-duration"), ref.header.duration);
    await checkChannels(page, ref);
    await checkBands(page, ref);
    await checkLanes(page, ref);
    await shot(page, "demo");

    // The lane shares the plot's time axis to the pixel.
    let s = await chartState(page);
    assert.equal(s.lane.left, s.main.left);
    assert.equal(s.lane.width, s.main.width);

    // Cursor: the legend names the interval of the value under it.
    const state = ref.channels.find((c) => c.legend.length);
    const seen = Object.entries(state.legendTimes);
    assert.ok(seen.length >= 2);
    for (const [label, t] of seen) assert.match(await legendAt(page, state.mnemo, t), new RegExp(`\u00b7 ${label}$`));
    await shot(page, "demo-cursor");

    // Zoom by dragging across a quarter of the plot: both charts follow.
    await page.dblclick(".u-over");
    const box = await page.locator(".u-over").first().boundingBox();
    await page.mouse.move(box.x + box.width * 0.25, box.y + 50);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.5, box.y + 60, { steps: 5 });
    await page.mouse.up();
    s = await chartState(page);
    const [t0, t1] = await page.evaluate(() => window.qxlViewer.full());
    const span = s.main.max - s.main.min;
    assert.ok(Math.abs(span - (t1 - t0) / 4) < (t1 - t0) / 100, `zoomed to a quarter: ${span}`);
    assert.deepEqual([s.lane.min, s.lane.max], [s.main.min, s.main.max]);
    // Pan with shift+drag: same span, later start.
    await page.keyboard.down("Shift");
    await page.mouse.move(box.x + box.width * 0.6, box.y + 50);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.4, box.y + 50, { steps: 5 });
    await page.mouse.up();
    await page.keyboard.up("Shift");
    const panned = await chartState(page);
    assert.ok(Math.abs(panned.main.max - panned.main.min - span) < 1e-6 * span);
    assert.ok(panned.main.min > s.main.min, "panned later");
    assert.deepEqual([panned.lane.min, panned.lane.max], [panned.main.min, panned.main.max]);
    await shot(page, "demo-zoomed");
    await page.mouse.wheel(0, 100);
    await page.dblclick(".u-over");
    s = await chartState(page);
    assert.deepEqual([s.main.min, s.main.max], [t0, t1]);

    // A channel unticked leaves the plot with its zone.
    const zoned = ref.channels.find((c) => c.zones.length);
    await page.click(`tr[data-channel="${zoned.id}"] input`);
    s = await chartState(page);
    assert.equal(s.series, ref.channels.filter((c) => c.type === "Float").length - 1);
    assert.deepEqual((await page.evaluate(() => window.qxlViewer.drawn())).zones, []);
    await page.click(`tr[data-channel="${zoned.id}"] input`);
    assert.equal((await page.evaluate(() => window.qxlViewer.drawn())).zones.length, zoned.zones.length);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("awkward texts: markup, \u00b0C, emoji, a 100 KB label, an empty channel, a value that is no number", async () => {
    const page = await newPage(browser);
    assert.equal(await openFile(page, logs.awkward), "ready");
    const ref = reference(logs.awkward);
    assert.equal(await page.textContent("#log-name"), ref.header.name);
    assert.equal(await page.title(), `${ref.header.name} \u2013 data-log viewer`);
    assert.ok(ref.channels.some((c) => [...c.label].length === 100000) && ref.channels.some((c) => c.points === 0));
    await checkChannels(page, ref);
    await checkBands(page, ref);
    await checkLanes(page, ref);
    const mode = ref.channels.find((c) => c.legend.length);
    for (const [label, t] of Object.entries(mode.legendTimes)) assert.ok((await legendAt(page, mode.mnemo, t)).endsWith(`\u00b7 ${label}`));
    // Two channels in \u00b0C share one panel: five Float channels, four units.
    const axes = await page.evaluate(() => window.qxlViewer.charts().panels.map((u) => u.axes[1].label));
    assert.deepEqual(axes, ["\u00b0C", "\ud83d\ude00/s", "V", "(no unit)"]);
    await page.evaluate(() => window.qxlViewer.setView(...window.qxlViewer.full()));
    await shot(page, "awkward");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("a String-only log, dropped on the page", async () => {
    const page = await newPage(browser);
    await page.goto(`file://${viewer}`);
    const text = readFileSync(logs.strings, "utf8");
    await page.evaluate((text) => {
      const data = new DataTransfer();
      data.items.add(new File([text], "strings.xml", { type: "text/xml" }));
      window.dispatchEvent(new DragEvent("drop", { dataTransfer: data, cancelable: true }));
    }, text);
    assert.equal(await settled(page), "ready");
    const ref = reference(logs.strings);
    await checkChannels(page, ref);
    await checkLanes(page, ref);
    const s = await chartState(page);
    assert.equal(s.main, null);
    // The readout under the lane tells each channel's text at the cursor.
    const box = await page.locator(".u-over").first().boundingBox();
    const at = await page.evaluate(() => {
      const u = window.qxlViewer.charts().lane;
      return u.valToPos(3300, "x");
    });
    await page.mouse.move(box.x + at, box.y + 10);
    assert.match(await page.textContent(".lane-readout"), /Gear: 2 \(at 3000\).*Msg<>: caf\u00e9 \u00b0C \(at 3200\)/);
    await shot(page, "strings");
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe("faults: a plain message naming the line, and what was read before it", () => {
  const cases = [
    { name: "truncated", says: /the file ends before <Points> is closed: it is truncated/ },
    { name: "illformed", says: /line \d+, column \d+: / },
    { name: "schema", says: /this is not a data-log file: its root element is <xs:schema>/ },
    { name: "empty", says: /the file holds no XML element/ },
  ];
  for (const { name, says } of cases) {
    test(name, async () => {
      const page = await newPage(browser);
      assert.equal(await openFile(page, logs[name]), "error");
      const ref = reference(logs[name]);
      assert.ok(ref.error, "expat finds the fault too");
      const message = await page.textContent("#message");
      assert.match(message, says);
      assert.match(message, new RegExp(`: line ${ref.error.line}, column \\d+: `));
      if (ref.channels.length) {
        assert.match(message, /What was read before it is shown below/);
        await checkChannels(page, ref);
      } else {
        assert.equal(await page.isVisible("#channels"), false);
      }
      await shot(page, `fault-${name}`);
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }
});
