// The byte reader alone, in Node (not a test): 20 Float channels of 250,000 "%f" points, as the
// library writes them, read from memory in 1 MiB chunks; the median and the fastest of 9 runs.
// Usage: node bench/reader.mjs [VIEWER_DIR]   (another copy of viewer/, to compare)
import { resolve } from "node:path";
import { pathToFileURL } from "node:url";

const dir = resolve(process.argv[2] || new URL("..", import.meta.url).pathname);
const { ByteReader } = await import(pathToFileURL(`${dir}/src/reader.js`).href);
const CHANNELS = 20, POINTS = 250000, CHUNK = 1 << 20;

const encoder = new TextEncoder();
const parts = [encoder.encode('<?xml version="1.0" encoding="UTF-8"?>\r\n<ECUDataLogFile>\r\n\t<Header>\r\n\t\t<LogName>b</LogName>\r\n\t\t<Type>M</Type>\r\n\t\t<Duration>1</Duration>\r\n\t</Header>\r\n')];
for (let c = 0; c < CHANNELS; c++) {
  const lines = [`\t<Channel>\r\n\t\t<ChannelHeader>\r\n\t\t\t<Id>${c}</Id>\r\n\t\t\t<Mnemo>m</Mnemo>\r\n\t\t\t<Label>l</Label>\r\n\t\t\t<Type>Float</Type>\r\n\t\t\t<Unit>u</Unit>\r\n\t\t</ChannelHeader>\r\n\t\t<Points>\r\n`];
  for (let i = 0; i < POINTS; i++) lines.push(`\t\t\t<Point Timestamp="${i * 10}" Value="${(Math.sin(i / 100) * 1000).toFixed(6)}"/>\r\n`);
  lines.push("\t\t</Points>\r\n\t</Channel>\r\n");
  parts.push(encoder.encode(lines.join("")));
}
parts.push(encoder.encode("</ECUDataLogFile>\r\n"));
const bytes = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
parts.reduce((n, p) => (bytes.set(p, n), n + p.length), 0);

const times = [];
for (let round = 0; round < 9; round++) {
  const reader = new ByteReader();
  const start = performance.now();
  for (let i = 0; i < bytes.length; i += CHUNK) reader.write(bytes.subarray(i, i + CHUNK));
  reader.end();
  times.push(performance.now() - start);
  if (reader.counts.fastPoints !== CHANNELS * POINTS) throw new Error(`the fast path took ${reader.counts.fastPoints} points`);
}
times.sort((a, b) => a - b);
console.log(`reader: ${(bytes.length / 1e6).toFixed(0)} MB, ${(CHANNELS * POINTS).toLocaleString("en-US")} points: median ${times[4].toFixed(0)} ms, fastest ${times[0].toFixed(0)} ms`);
