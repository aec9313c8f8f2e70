// The byte-level fast path for point lines against the parser alone: the same log, figure for
// figure (and the same fault at the same line and column), on awkward files cut into pieces
// of every size; and the fast path does take the point lines of files the library writes.
// No browser: the reader runs in node.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";
import { loadLog } from "../src/load.js";
import { ByteReader, readBlob, readBytes } from "../src/reader.js";
import { pointBuffers } from "../src/model.js";
import { packChannels, unpackChannels } from "../src/handover.js";

const here = dirname(fileURLToPath(import.meta.url));
const encoder = new TextEncoder();

// Everything the page may show of a log, typed arrays as plain arrays (so -0 stays -0).
function figures(log) {
  return {
    header: [log.name, log.type, log.duration, log.complete],
    channels: log.channels.map((c) => ({
      line: c.line, id: c.id, mnemo: c.mnemo, label: c.label, type: c.type, unit: c.unit,
      legend: c.legend, zones: c.zones, points: c.points, tMin: c.tMin, tMax: c.tMax,
      min: c.min, max: c.max, minText: c.minText, maxText: c.maxText, notNumbers: c.notNumbers,
      pendingText: c.pendingText, t: Array.from(c.t), v: c.v && Array.from(c.v), texts: c.texts,
    })),
  };
}

// Reads bytes in pieces of `size`; returns the figures, the fault and the reader's counts.
function read(bytes, { fast, size = bytes.length }) {
  const reader = new ByteReader({ fast });
  let fault = null;
  try {
    for (let at = 0; at < bytes.length; at += size) reader.write(bytes.slice(at, at + size));
    reader.end();
  } catch (e) {
    reader.stop();
    fault = { message: e.message, line: e.line, column: e.column };
  }
  return { figures: figures(reader.log), fault, counts: reader.counts };
}

function sameAsParser(what, bytes, sizes) {
  const expected = read(bytes, { fast: false });
  for (const size of sizes) {
    const got = read(bytes, { fast: true, size });
    assert.deepEqual(got.fault, expected.fault, `${what}, pieces of ${size}: the fault`);
    assert.deepEqual(got.figures, expected.figures, `${what}, pieces of ${size}`);
  }
  return expected;
}

const EVERY_SIZE = [...Array.from({ length: 70 }, (_, i) => i + 1), 4096, 1 << 20];

// A library-like file whose channels hold what a foreign or hand-edited file may hold.
const head = (name) => `<?xml version="1.0" encoding="UTF-8"?>\n<ECUDataLogFile>\n\t<Header>\n\t\t<LogName>${name}</LogName>\n\t\t<Type>Measurement</Type>\n\t\t<Duration>9</Duration>\n\t</Header>\n`;
const channel = (id, type, lines, header = "") =>
  `\t<Channel>\n\t\t<ChannelHeader>\n\t\t\t<Id>${id}</Id>\n\t\t\t<Mnemo>M${id}</Mnemo>\n\t\t\t<Label>L${id}</Label>\n\t\t\t<Type>${type}</Type>\n\t\t\t<Unit>u</Unit>\n${header}\t\t</ChannelHeader>\n\t\t<Points>\n${lines.map((l) => `\t\t\t${l}\n`).join("")}\t\t</Points>\n\t</Channel>\n`;
const point = (t, v) => `<Point Timestamp="${t}" Value="${v}"/>`;
const tail = "</ECUDataLogFile>\n";
const plain = (from, count, f) => Array.from({ length: count }, (_, i) => point((from + i) * 10, f(from + i)));

const floats = [
  ...plain(0, 6, (i) => (Math.sin(i) * 1000).toFixed(6)),
  point(60, "-0.000000"), point(70, "0.000000"), point(80, "1e5"), point(90, " 5 "), point(100, "+3"), point(110, ".5"),
  point(120, "1."), point(130, "nan"), point(140, ""), point(150, "12345678901234567.5"), point(160, "123456789012345.6"),
  point("000170", "-99999999.999999"), point(180, "1&#46;5"), point(190, "2.5&#9;"), point(200, "-"),
  point("123456789012345678901", "7.000000"), point(210, "3.2500000000000000001"),
  '<Point Value="4.000000" Timestamp="220"/>', '<Point  Timestamp="230" Value="4.100000"/>',
  '<Point Timestamp = "240" Value = "4.200000" />', '<Point Timestamp="250" Value="4.300000"/>   ',
  "", "   ", '<Point Timestamp="260" Value="4.400000"/><Point Timestamp="270" Value="4.500000"/>',
  "<!-- a comment between points -->", point(280, "4.600000"),
  "<!--", point(290, "666.000000"), "-->", point(300, "4.700000"),
  "<![CDATA[", point(310, "777.000000"), "]]>", point(320, "4.800000"),
  "<?pi between points?>", point(330, "4.900000"),
  point(5, "-1234.500000"), // out of time order
  '<Point Timestamp="340"', '  Value="5.000000"/>', point(350, "5.100000"),
  "<Other>", point(360, "5.200000"), "</Other>", point(370, "5.300000"),
  ...plain(38, 5, (i) => `${i}.${i}`),
];
const strings = [
  point(0, "plain text"), point(10, "a &amp; b"), point(20, "&lt;b&gt;bold&lt;/b&gt;"), point(30, "°C rising"),
  point(40, "\u{1F680} launch é"), point(50, "say &quot;hi&quot;"), point(60, "it's > 5"), point(70, "]]>"),
  point(80, "tab&#9;here"), point(90, ""), point(100, "  spaced  "), point(110, "x".repeat(300)), point(120, "\u00e9\u00e9\u00e9"),
  ...plain(13, 4, (i) => `state ${i}`),
];
const legend = "\t\t\t<DiscreteLegend><DiscreteValue><Label>off</Label><MinVal>0</MinVal><MaxVal>1</MaxVal></DiscreteValue></DiscreteLegend>\n";
const awkward =
  head("Awkward &amp; <![CDATA[<raw>]]>") + "<!-- Value=\"a & b\" <Points> -->\n" +
  channel(0, "Float", floats, legend) +
  channel(1, "String", strings) +
  channel(2, "Float", ["/tmp/qxl/PointChannel_2.xml"]) + // a file not finalised names its point file
  channel(3, "Float", []) +
  "\t<Channel><ChannelHeader><Id>4</Id><Type>Float</Type></ChannelHeader><Points>" + point(1, "1.000000") + "\n\t\t\t" + point(2, "2.000000") + "\n\t\t</Points></Channel>\n" +
  "\t<Stray><Points>\n\t\t\t" + point(3, "3.000000") + "\n\t\t</Points></Stray>\n" +
  channel(5, "Integer", plain(0, 3, (i) => String(i))) +
  tail;

const lineEnds = {
  LF: (s) => s,
  "CR LF": (s) => s.replaceAll("\n", "\r\n"),
  CR: (s) => s.replaceAll("\n", "\r"),
  "LF, blanks as spaces": (s) => s.replaceAll("\t", "  "),
  "CR LF after a byte order mark": (s) => "\ufeff" + s.replaceAll("\n", "\r\n"),
};

test("the fast path reads awkward files as the parser does, cut anywhere", () => {
  for (const [ending, convert] of Object.entries(lineEnds)) {
    const bytes = encoder.encode(convert(awkward));
    const expected = sameAsParser(`awkward, ${ending}`, bytes, EVERY_SIZE);
    assert.equal(expected.fault, null, `awkward, ${ending}: ${expected.fault && expected.fault.message}`);
    assert.equal(expected.figures.channels.length, 6);
    if (ending !== "CR") assert.ok(read(bytes, { fast: true }).counts.fastPoints >= 40, `${ending}: the plain lines go the fast way`);
  }
  // Some figures of the parser itself, that the comparison above would not catch.
  const { figures: f } = read(encoder.encode(awkward), { fast: false });
  const [c0, c1] = f.channels;
  assert.equal(f.header[0], "Awkward & <raw>");
  assert.deepEqual([c0.minText, c0.maxText, c0.notNumbers], ["-99999999.999999", "12345678901234567.5", 3]);
  assert.ok(!c0.t.includes(290) && !c0.t.includes(310) && c0.t.includes(280) && c0.t.includes(340), "a commented point is no point");
  assert.ok(Object.is(c0.v[c0.t.indexOf(60)], -0));
  assert.deepEqual(c1.texts.slice(1, 3), ["a & b", "<b>bold</b>"]);
  assert.equal(f.channels[2].pendingText, "/tmp/qxl/PointChannel_2.xml");
});

test("channel headers read from the bytes are those the parser reads, or go to the parser", () => {
  // The library's own lines, CR LF: the middle channel's header varies; fast: taken from the bytes.
  const line = (id, fields, type = "Float") =>
    `\t<Channel>\r\n\t\t<ChannelHeader>\r\n${fields.map((f) => `\t\t\t${f}\r\n`).join("")}\t\t</ChannelHeader>\r\n\t\t<Points>\r\n` +
    plain(id * 10, 3, (i) => (type === "Float" ? `${i}.250000` : `s${i}`)).map((l) => `\t\t\t${l}\r\n`).join("") + "\t\t</Points>\r\n\t</Channel>\r\n";
  const fields = (id, unit = "<Unit>u</Unit>", type = "Float", label = `<Label>L${id}</Label>`) => [`<Id>${id}</Id>`, `<Mnemo>M${id}</Mnemo>`, label, `<Type>${type}</Type>`, unit];
  const cases = [
    ["the library's header", fields(1), true],
    ["an empty unit", fields(1, "<Unit/>"), true],
    ["an empty unit written in two tags", fields(1, "<Unit></Unit>"), true],
    ["a String channel", fields(1, undefined, "String"), true],
    ["another type", fields(1, undefined, "Integer"), true],
    ["a label with blanks and signs", fields(1, undefined, undefined, "<Label> a = b / c [%] ' \" </Label>"), true],
    ["a reference", fields(1, "<Unit>m&amp;s</Unit>"), false],
    ["a character reference", fields(1, "<Unit>&#176;C</Unit>"), false],
    ["UTF-8", fields(1, "<Unit>\u00b0C</Unit>"), false],
    ["a \">\"", fields(1, "<Unit>a>b</Unit>"), false],
    ["\"]]>\", a fault", fields(1, "<Unit>a]]>b</Unit>"), false],
    ["a tab in a text", fields(1, "<Unit>a\tb</Unit>"), false],
    ["a legend", [...fields(1), "<DiscreteLegend><DiscreteValue><Label>off</Label><MinVal>0</MinVal><MaxVal>1</MaxVal></DiscreteValue></DiscreteLegend>"], false],
    ["a comment", [...fields(1), "<!-- c -->"], false],
    ["fields out of order", [`<Mnemo>M1</Mnemo>`, `<Id>1</Id>`, ...fields(1).slice(2)], false],
    ["a field missing", fields(1).slice(0, 4), false],
    ["a mismatched end tag, a fault", [...fields(1).slice(0, 4), "<Unit>u</Unix>"], false],
  ];
  for (const [what, middle, fast] of cases) {
    const text = lineEnds["CR LF"](head(what)) + line(0, fields(0), "String") + line(1, middle) + line(2, fields(2)) + "</ECUDataLogFile>\r\n";
    const bytes = encoder.encode(text);
    sameAsParser(what, bytes, EVERY_SIZE);
    const { counts, fault } = read(bytes, { fast: true });
    assert.equal(counts.fastHeaders, fast ? 2 : fault ? 0 : 1, `${what}: the headers taken from the bytes`);
  }
});

test("a file cut at any byte: the same points before the cut, the same fault at the same place", () => {
  const text = lineEnds["CR LF"](awkward);
  const bytes = encoder.encode(text);
  const first = bytes.indexOf(0x3c, encoder.encode(text.slice(0, text.indexOf("<Points>"))).length) - 10;
  const cuts = [];
  for (let at = first; at < first + 400; at++) cuts.push(at);
  for (let at = first + 400; at < bytes.length; at += 37) cuts.push(at);
  for (const at of cuts) {
    const expected = sameAsParser(`cut at ${at}`, bytes.slice(0, at), [1, 7, 64, 1 << 20]);
    assert.ok(expected.fault, `cut at ${at} is a fault`);
  }
});

test("faults inside the points are named at their line and column", () => {
  const faults = [
    ["a control character", point(70, "1.0\u0001")],
    ["U+FFFF", point(70, "1.0\uffff")],
    ["a bare &", point(70, "a & b")],
    ["a bare & and no ;", point(70, "a & b").replace(";", "")],
    ["a < in a value", point(70, "a < b")],
    ["a Timestamp that is no number", point(-1, "1.000000")],
    ["an empty Timestamp", point("", "1.000000")],
    ["no Value", '<Point Timestamp="70"/>'],
    ["a Point left open", '<Point Timestamp="70" Value="1.0"', 25], // seen at the next "<"
    ["a second root", "</Points></Channel></ECUDataLogFile><ECUDataLogFile>"],
  ];
  for (const [what, bad, line = 24] of faults) {
    const lines = [...plain(0, 7, (i) => `${i}.000000`), bad, ...plain(8, 4, (i) => `${i}.000000`)];
    for (const convert of [lineEnds.LF, lineEnds["CR LF"]]) {
      const bytes = encoder.encode(convert(head("f") + channel(0, "Float", lines) + channel(1, "String", plain(0, 3, String)) + tail));
      const expected = sameAsParser(what, bytes, [1, 2, 3, 5, 8, 13, 21, 34, 55, 1 << 20]);
      assert.ok(expected.fault, `${what} is a fault`);
      assert.equal(expected.fault.line, line, `${what}: the line of the bad point`);
      assert.equal(expected.figures.channels[0].points, 7, `${what}: the points before it`);
    }
  }
});

// The point lines of a file that the fast path must take: the library's own form, with a
// value of plain ASCII that needs no reference.
const LIBRARY_LINE = /^\t\t\t<Point Timestamp="\d+" Value="[ !#-%'-;=-~]*"\/>\r$/gm;

test("the fast path takes every plain point line of files the library wrote", { skip: !process.env.QXL_TOOL && "QXL_TOOL and QXL_LIBRARY are set by scripts/viewer-test.sh" }, () => {
  const work = mkdtempSync(join(tmpdir(), "qxl-reader-"));
  try {
    execFileSync(process.env.QXL_TOOL, ["demo", "-o", join(work, "demo.xml"), "--seconds", "120"]);
    execFileSync("python3", [join(here, "make_logs.py"), work], { env: { ...process.env, QUORXMLLOGGER_LIBRARY: process.env.QXL_LIBRARY } });
    for (const name of ["demo", "awkward", "strings"]) {
      const bytes = readFileSync(join(work, `${name}.xml`));
      const plainLines = bytes.toString("utf8").match(LIBRARY_LINE).length;
      const all = bytes.toString("utf8").match(/<Point /g).length;
      const expected = sameAsParser(name, bytes, [13, 64 * 1024, 1 << 20]);
      assert.equal(expected.fault, null);
      for (const size of [13, 64 * 1024]) {
        const { counts } = read(bytes, { fast: true, size });
        assert.equal(counts.fastPoints, plainLines, `${name}, pieces of ${size}: the plain point lines all go the fast way`);
        assert.equal(counts.fastPoints + counts.parserPoints, all, `${name}: every point is read once`);
      }
      if (name === "demo") assert.equal(plainLines, all, "every point of the demo is plain");
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

test("a gzip file is unpacked as it is read; a stop keeps what was read", async () => {
  const text = lineEnds["CR LF"](head("gz") + channel(0, "Float", plain(0, 20000, (i) => `${i % 97}.500000`)) + tail);
  const bytes = encoder.encode(text);
  const plainRead = await readBlob(new Blob([bytes]));
  const packed = await readBlob(new Blob([gzipSync(bytes)]));
  assert.equal(plainRead.error, null);
  assert.equal(packed.error, null);
  assert.deepEqual(figures(packed.log), figures(plainRead.log));
  assert.equal(packed.counts.gzip, true);
  assert.equal(packed.counts.fastPoints, 20000);
  // A stream of bytes, as the page's other readings give them.
  assert.deepEqual(figures(await readBytes(new Blob([bytes]).stream())), figures(plainRead.log));
  await assert.rejects(readBytes(new Blob([bytes.subarray(0, 5000)]).stream()), (e) => /truncated/.test(e.message) && e.log.channels.length === 1);
  // The bytes themselves, as the page that plot wrote gives them.
  const fromBytes = await loadLog(new Uint8Array(gzipSync(bytes)));
  assert.equal(fromBytes.error, null);
  assert.deepEqual(figures(fromBytes.log), figures(plainRead.log));
  // A gzip that breaks off is a fault, with what was read before it.
  const cut = gzipSync(bytes).subarray(0, 30000);
  const broken = await readBlob(new Blob([cut]));
  assert.match(broken.error.message, /file could not be read \(gzip\)|truncated/);
  assert.ok(broken.log.channels[0].points > 0 && broken.log.channels[0].points < 20000);

  const stop = new AbortController();
  stop.abort();
  // Long enough to come in more than one piece.
  const longer = encoder.encode(head("long") + channel(0, "Float", plain(0, 200000, (i) => `${i % 97}.500000`)) + tail);
  const { log, error, note } = await loadLog(new Blob([longer]), { signal: stop.signal });
  assert.equal(error, null);
  assert.equal(log.complete, false);
  assert.match(note, /^reading stopped after .* MB of .* MB; what was read is shown$/);
  assert.ok(log.channels[0].points > 0 && log.channels[0].points < 200000, "stopped before the end");
  assert.equal(log.channels[0].t.length, log.channels[0].points);
});

test("many small channels share a few buffers; a file is read through two buffers in turn", async () => {
  // 3,000 small channels (one in ten a String channel, one out of time order) and one too long
  // to share.
  let body = "";
  for (let k = 0; k < 3000; k++) {
    const type = k % 10 === 9 ? "String" : "Float";
    const lines = plain(0, 12, (i) => (type === "Float" ? `${k}.${i}` : `text ${i}`));
    if (k === 77) lines.reverse();
    body += channel(k, type, lines);
  }
  body += channel(3000, "Float", plain(0, 80000, (i) => `${i % 89}.25`));
  const bytes = encoder.encode(head("many") + body + tail);
  const seen = [];
  const write = ByteReader.prototype.write;
  ByteReader.prototype.write = function (chunk) {
    seen.push(chunk.buffer);
    return write.call(this, chunk);
  };
  let got;
  try {
    got = await readBlob(new Blob([bytes]));
  } finally {
    ByteReader.prototype.write = write;
  }
  assert.equal(got.error, null);
  assert.deepEqual(figures(got.log), read(bytes, { fast: false }).figures);
  assert.ok(pointBuffers(got.log).length <= 24, `${pointBuffers(got.log).length} buffers behind 3,001 channels`);
  // Each buffer read went back to be filled again (a fresh one each time would stay as it is).
  assert.ok(bytes.length > 4 << 20 && seen.length > 4);
  assert.deepEqual(seen.slice(0, -2).filter((b) => b.byteLength > 0), [], "every piece but the last two was filled again");
});

test("channels handed from the reading worker to the page read as it read them, field for field", () => {
  const zone = "\t\t\t<SpecialZones><SpecialZone><Id>z1</Id><Label>hot \u00e9 \u{1F525}</Label><MinVal>120</MinVal><MaxVal>90</MaxVal></SpecialZone></SpecialZones>\n";
  const text = awkward.replace(tail, channel(6, "Float", plain(0, 30, (i) => `${i % 7}.5`), zone) + tail);
  const bytes = encoder.encode(text.replace("<Label>L6</Label>", "<Label>\u00c9t\u00e9 \u{1F680} \u00b0C</Label>"));
  const reader = new ByteReader();
  reader.write(bytes);
  reader.end();
  const log = reader.log;
  const expected = figures(log);
  assert.ok(expected.channels.some((c) => c.legend.length) && expected.channels.some((c) => c.zones.length) && expected.channels.some((c) => c.pendingText));
  // Through a structured clone that moves the buffers, as the worker sends them (its last
  // message may hold no channel).
  const handed = [log.channels, []].flatMap((channels) => {
    const { batch, transfer } = packChannels(channels);
    return unpackChannels(structuredClone(batch, { transfer }));
  });
  assert.equal(log.channels[0].t.length, 0, "the buffers moved");
  assert.deepEqual(figures({ ...log, channels: handed }), expected);
  // What the page adds to a channel it keeps.
  handed[0].colour = "#123456";
  assert.equal(handed[0].colour, "#123456");
  assert.equal(handed[1].colour, undefined);
});
