// Builds the viewer into one self-contained HTML file: the bundled script and the styles are
// inlined, and the page keeps one marker where `quorxmllog plot` puts a log (page_markers.json
// defines the markers, for the tool too).
// Usage: node build.mjs [--out FILE]   (default dist/viewer.html)
import { build } from "esbuild";
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const at = process.argv.indexOf("--out");
const out = resolve(at > 0 ? process.argv[at + 1] : join(here, "dist", "viewer.html"));
const MARKERS = JSON.parse(readFileSync(join(here, "page_markers.json"), "utf8"));
const MARKER = MARKERS.embeddedLog;
// The page's script tells a marker from a log's base64 by this form.
for (const marker of Object.values(MARKERS))
  if (!/^@@[A-Z-]+@@$/.test(marker)) throw new Error(`the marker "${marker}" is not @@NAME@@`);

const options = {
  bundle: true,
  minify: true,
  format: "iife",
  target: ["chrome100", "firefox113", "safari16.4"],
  write: false,
  legalComments: "inline",
};
// The reader's Web Worker, built first and carried by the page's script as a string that
// becomes a Blob URL: the page stays one file.
const worker = await build({ ...options, entryPoints: [join(here, "src", "worker.js")] });
const bundle = await build({
  ...options,
  entryPoints: [join(here, "src", "main.js")],
  define: { QXL_WORKER_SOURCE: JSON.stringify(worker.outputFiles[0].text) },
});
const script = bundle.outputFiles[0].text;
const style = readFileSync(join(here, "node_modules", "uplot", "dist", "uPlot.min.css"), "utf8") + readFileSync(join(here, "src", "style.css"), "utf8");

// Inlined text must not end its element early, nor hold the marker.
for (const [what, text, end] of [["script", script, "</script"], ["style", style, "</style"]]) {
  if (text.toLowerCase().includes(end)) throw new Error(`the ${what} holds "${end}"`);
  if (text.includes(MARKER)) throw new Error(`the ${what} holds the embedding marker`);
}
const page = readFileSync(join(here, "src", "index.html"), "utf8")
  .replace("/*@EMBEDDED_LOG@*/", () => MARKER)
  .replace("/*@STYLE@*/", () => style)
  .replace("/*@SCRIPT@*/", () => script);
if (page.split(MARKER).length !== 2) throw new Error("the page must hold the embedding marker exactly once");

mkdirSync(dirname(out), { recursive: true });
writeFileSync(out, page);
console.log(`viewer: ${out} (${(page.length / 1024).toFixed(0)} KB)`);
