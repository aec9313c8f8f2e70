// The reader alone (no browser), on what the library's files may hold beyond the usual:
// a comment with "&" from FinalizeLogEx's extra text, CDATA, points out of time order, the
// point-file path of a file that is not finalised, and faults split across chunks.
import assert from "node:assert/strict";
import { test } from "node:test";
import { LogReader } from "../src/reader.js";

const head = '<?xml version="1.0" encoding="UTF-8"?>\r\n<ECUDataLogFile>\r\n';
const channel = (type, points) =>
  `<Channel><ChannelHeader><Id>0</Id><Mnemo>M</Mnemo><Label>L</Label><Type>${type}</Type><Unit/></ChannelHeader><Points>\r\n${points}</Points></Channel>\r\n`;
const tail = "</ECUDataLogFile>\r\n";

// Fed in pieces of `size` characters, as a stream would.
function read(xml, size = 7) {
  const reader = new LogReader();
  try {
    for (let i = 0; i < xml.length; i += size) reader.write(xml.slice(i, i + size));
    reader.end();
    return { log: reader.log };
  } catch (e) {
    reader.stop();
    return { log: reader.log, error: e };
  }
}

test("what a final file may hold besides points", () => {
  const cases = [
    ["a comment with & from the extra text", `${head}<!-- a & b; c -->\r\n<Header><LogName>n</LogName></Header>${tail}`, (l) => assert.equal(l.name, "n")],
    ["CDATA is text", `${head}<Header><LogName><![CDATA[a & <b>]]></LogName></Header>${tail}`, (l) => assert.equal(l.name, "a & <b>")],
    [
      "points out of time order are drawn by time",
      head + channel("Float", '<Point Timestamp="20" Value="2"/>\r\n<Point Timestamp="10" Value="1"/>\r\n<Point Timestamp="30" Value="x"/>\r\n') + tail,
      (l) => {
        const c = l.channels[0];
        assert.deepEqual([c.points, c.tMin, c.tMax, c.minText, c.maxText, c.notNumbers], [3, 10, 30, "1", "2", 1]);
        assert.deepEqual([Array.from(c.t), Array.from(c.v)], [[10, 20], [1, 2]]);
      },
    ],
    [
      "a file not finalised names its point file",
      head + channel("String", "/tmp/qxl/0.xml\r\n") + tail,
      (l) => assert.deepEqual([l.channels[0].points, l.channels[0].pendingText], [0, "/tmp/qxl/0.xml"]),
    ],
  ];
  for (const [what, xml, check] of cases)
    for (const size of [1, 7, 1 << 20]) {
      const { log, error } = read(xml, size);
      assert.equal(error, undefined, `${what}: ${error && error.message}`);
      check(log);
    }
});

test("faults name their line, whatever the chunks", () => {
  const points = Array.from({ length: 50 }, (_, i) => `<Point Timestamp="${i}" Value="${i}"/>\r\n`);
  const cases = [
    ["a bare &", head + channel("Float", points.slice(0, 20).join("") + '<Point Timestamp="20" Value="a & b"/>\r\n' + points.slice(21).join("")) + `<!-- &lt; -->${tail}`, 24, /a bare "&"/, 20],
    ["a bare & with no ; after it", head + channel("Float", points.slice(0, 20).join("") + '<Point Timestamp="20" Value="a & b"/>\r\n' + points.slice(21).join("")) + tail, 24, /a bare "&"/, 20],
    ["a Timestamp that is no number", head + channel("Float", points.slice(0, 5).join("") + '<Point Timestamp="-1" Value="1"/>\r\n') + tail, 9, /Timestamp "-1" is not a whole number/, 5],
    ["a file that breaks off", (head + channel("Float", points.slice(0, 5).join(""))).split("</Points>")[0] + "<Point Timestamp=", 9, /ends before <Points> is closed/, 5],
    ["a tag left open", head + channel("Float", points.slice(0, 5).join("") + "<Point Timestamp=") + tail, 9, /unquoted attribute value/, 5],
  ];
  for (const [what, xml, line, message, count] of cases)
    for (const size of [1, 13, 1 << 20]) {
      const { log, error } = read(xml, size);
      assert.ok(error, what);
      assert.match(error.message, message, what);
      assert.equal(error.line, line, `${what}, pieces of ${size}`);
      assert.equal(log.channels[0].points, count, `${what}: the points before it`);
    }
});
