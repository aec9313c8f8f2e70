// The page: opens a file (picker, drop, or the log embedded by `quorxmllog plot`), reads it
// as a stream with a progress bar, then shows the header, the plots and the channel table.
import { loadLog } from "./load.js";
import { Plots, colourOf, formatNumber } from "./plot.js";

const $ = (id) => document.getElementById(id);

const state = { status: "idle", error: null, log: null, plots: null, openedAt: 0, readAt: 0, name: "" };

function setStatus(status) {
  state.status = status;
  document.documentElement.dataset.status = status;
}

function showProgress(fraction, text) {
  const bar = $("progress");
  bar.hidden = fraction == null;
  if (fraction == null) return;
  $("progress-fill").style.width = `${Math.min(100, fraction * 100).toFixed(1)}%`;
  $("progress-text").textContent = text;
}

function megabytes(bytes) {
  return `${(bytes / 1048576).toFixed(bytes < 10485760 ? 1 : 0)} MB`;
}

function cell(row, field, text, title) {
  const td = row.insertCell();
  td.dataset.field = field;
  td.textContent = text;
  if (title) td.title = title;
  return td;
}

function showTable(log) {
  const body = $("channels").tBodies[0];
  body.textContent = "";
  for (const c of log.channels) {
    const row = body.insertRow();
    row.dataset.channel = c.id;
    const show = row.insertCell();
    show.dataset.field = "show";
    const box = document.createElement("input");
    box.type = "checkbox";
    box.checked = c.shown;
    box.title = "show this channel";
    box.addEventListener("change", () => {
      c.shown = box.checked;
      state.plots.build();
    });
    const swatch = document.createElement("span");
    swatch.className = "swatch";
    swatch.style.background = colourOf(c.index);
    show.append(box, swatch);
    cell(row, "id", c.id);
    cell(row, "mnemo", c.mnemo);
    cell(row, "label", c.label, c.label.length > 60 ? `${c.label.slice(0, 2000)}${c.label.length > 2000 ? "\u2026" : ""}` : "");
    cell(row, "unit", c.unit);
    cell(row, "type", c.type);
    const points = cell(row, "points", c.points.toLocaleString("en-US"));
    if (c.notNumbers) points.append(note(`${c.notNumbers.toLocaleString("en-US")} not numbers, not drawn`));
    if (c.pendingText) points.append(note(`not finalised: the points are in ${c.pendingText}`));
    cell(row, "range", c.points ? `${c.tMin} \u2013 ${c.tMax}` : "\u2014");
    const numeric = c.type === "Float" && c.minText !== "";
    cell(row, "min", numeric ? c.minText.trim() : "\u2014");
    cell(row, "max", numeric ? c.maxText.trim() : "\u2014");
    const bands = cell(row, "bands", "");
    for (const e of c.legend) bands.append(line(`${e.label}: ${e.minText} \u2026 ${e.maxText}`, "legend"));
    for (const z of c.zones) bands.append(line(`zone ${z.id} ${z.label}: ${z.minText} \u2026 ${z.maxText}`, "zone"));
  }
}

function note(text) {
  const span = document.createElement("div");
  span.className = "note";
  span.textContent = text;
  return span;
}

function line(text, kind) {
  const div = document.createElement("div");
  div.className = kind;
  div.textContent = text;
  return div;
}

function showLog(log, name, size) {
  state.log = log;
  log.channels.forEach((c, i) => {
    c.index = i;
    c.shown = true;
  });
  document.title = `${log.name || name} \u2013 data-log viewer`;
  $("title").textContent = log.name || name;
  $("log-name").textContent = log.name;
  $("log-type").textContent = log.type;
  $("log-duration").textContent = log.duration;
  $("log-file").textContent = size == null ? name : `${name} (${megabytes(size)})`;
  $("log-channels").textContent = String(log.channels.length);
  $("log-points").textContent = log.channels.reduce((n, c) => n + c.points, 0).toLocaleString("en-US");
  $("summary").hidden = false;
  $("channels-section").hidden = !log.channels.length;
  $("plots-section").hidden = !log.channels.length;
  showTable(log);
  state.plots = new Plots($("plots"), log);
  state.plots.build();
}

function showError(fault, name) {
  const where = fault.line ? `line ${fault.line}, column ${fault.column}: ` : "";
  const read = fault.log && fault.log.channels.length ? " What was read before it is shown below." : "";
  const message = $("message");
  message.textContent = `${name}: ${where}${fault.message}.${read}`;
  message.hidden = false;
  state.error = { line: fault.line, column: fault.column, message: message.textContent };
}

function reset() {
  if (state.plots) state.plots.destroy();
  Object.assign(state, { error: null, log: null, plots: null, readAt: 0 });
  for (const id of ["message", "summary", "plots-section", "channels-section", "welcome"]) $(id).hidden = true;
}

// source: the file (a Blob) or its bytes, plain or gzip; Cancel keeps what was read. A file
// opened while another is read stops that reading, whose log is then dropped.
let reading = null;
async function open(name, size, source) {
  if (reading) reading.abort();
  const stop = (reading = new AbortController());
  reset();
  setStatus("loading");
  state.name = name;
  state.openedAt = performance.now();
  showProgress(0, `reading ${name}`);
  $("cancel").onclick = () => stop.abort();
  const { log, error: fault, note } = await loadLog(source, {
    signal: stop.signal,
    onProgress: (done, total) => reading === stop && showProgress(done / (total || 1), `reading ${name}: ${Math.round((done / (total || 1)) * 100)} %`),
  });
  if (reading !== stop) return;
  reading = null;
  state.readAt = performance.now();
  showProgress(null);
  if (log && (log.channels.length || !fault)) showLog(log, name, size);
  if (fault) showError(fault, name);
  else if (note) Object.assign($("message"), { textContent: `${name}: ${note}.`, hidden: false });
  setStatus(fault ? "error" : "ready");
}

function openFile(file) {
  open(file.name, file.size, file);
}

// The file name that the gzip header carries (FNAME, when no FEXTRA comes before it).
function gzipName(bytes) {
  if (bytes.length < 11 || bytes[0] !== 0x1f || bytes[1] !== 0x8b || (bytes[3] & 0x0c) !== 0x08) return "";
  const end = bytes.indexOf(0, 10);
  return end > 10 ? new TextDecoder().decode(bytes.subarray(10, end)) : "";
}

function fromBase64(text) {
  if (Uint8Array.fromBase64) return Uint8Array.fromBase64(text);
  const piece = 1 << 20; // a multiple of 4, so that each piece decodes alone
  const pieces = [];
  for (let at = 0; at < text.length; at += piece) {
    const binary = atob(text.slice(at, at + piece));
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    pieces.push(bytes);
  }
  const all = new Uint8Array(pieces.reduce((n, p) => n + p.length, 0));
  pieces.reduce((n, p) => (all.set(p, n), n + p.length), 0);
  return all;
}

// The log that `quorxmllog plot` embedded: base64 of its gzip bytes.
function openEmbedded() {
  const element = $("embedded-log");
  const text = element.textContent.trim();
  if (!text || text.startsWith("@@")) return false;
  element.textContent = ""; // its bytes are what the page keeps
  const bytes = fromBase64(text);
  open(gzipName(bytes) || "embedded log", null, bytes);
  return true;
}

$("file").addEventListener("change", (e) => {
  const file = e.target.files[0];
  if (file) openFile(file);
  e.target.value = "";
});

let dragDepth = 0;
window.addEventListener("dragenter", (e) => {
  e.preventDefault();
  dragDepth++;
  $("drop").hidden = false;
});
window.addEventListener("dragleave", () => {
  if (--dragDepth <= 0) (dragDepth = 0), ($("drop").hidden = true);
});
window.addEventListener("dragover", (e) => e.preventDefault());
window.addEventListener("drop", (e) => {
  e.preventDefault();
  dragDepth = 0;
  $("drop").hidden = true;
  const file = e.dataTransfer.files[0];
  if (file) openFile(file);
});

let resizeFrame = 0;
window.addEventListener("resize", () => {
  cancelAnimationFrame(resizeFrame);
  resizeFrame = requestAnimationFrame(() => state.plots && state.plots.resize());
});

// What tests and benchmarks read from the page; nothing in the page depends on it.
window.qxlViewer = {
  get status() {
    return state.status;
  },
  get error() {
    return state.error;
  },
  summary() {
    const log = state.log;
    if (!log) return null;
    return {
      name: log.name, type: log.type, duration: log.duration, complete: log.complete,
      channels: log.channels.map((c) => ({
        id: c.id, mnemo: c.mnemo, label: c.label, unit: c.unit, type: c.type, points: c.points,
        tMin: c.points ? c.tMin : null, tMax: c.points ? c.tMax : null,
        min: c.minText || null, max: c.maxText || null, notNumbers: c.notNumbers,
        legend: c.legend.map((e) => e.label), zones: c.zones.map((z) => z.label),
      })),
    };
  },
  drawn() {
    return state.plots ? state.plots.drawn : null;
  },
  view() {
    return state.plots ? state.plots.view.slice() : null;
  },
  full() {
    return state.plots ? state.plots.full.slice() : null;
  },
  setView(a, b) {
    state.plots.setView(a, b);
    return state.plots.lastRedrawMs;
  },
  // Over the drawn (decimated) points of a channel in the current view.
  drawnExtent(id) {
    const p = state.plots;
    const i = p ? p.floats.findIndex((c) => c.id === String(id)) : -1;
    if (i < 0) return null;
    const y = p.decimated[i][1];
    let min = Infinity, max = -Infinity;
    for (const v of y) (min = Math.min(min, v)), (max = Math.max(max, v));
    return { points: y.length, min, max };
  },
  charts() {
    const p = state.plots;
    return p ? { main: p.main, lane: p.lane } : null;
  },
  // How the file was read: in a worker or not, points taken by the fast path and by the parser.
  reading() {
    return state.log ? state.log.reading : null;
  },
  timings() {
    return { openedAt: state.openedAt, readAt: state.readAt, firstDrawAt: state.plots ? state.plots.firstDrawAt : 0 };
  },
  formatNumber,
};

if (!openEmbedded()) {
  setStatus("idle");
  $("welcome").hidden = false;
}
