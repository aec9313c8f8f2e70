// The page: opens a file (picker, drop, or the log embedded by `quorxmllog plot`), reads it
// as a stream with a progress bar, then shows the header, the plots with their cursors'
// readout, and the channel table with its finder; a second file opens as a comparison run.
import { loadLog, plainStream } from "./load.js";
import { Plots, formatNumber } from "./plot.js";
import { ChannelTable } from "./table.js";
import { Readout } from "./readout.js";
import { channelMatcher } from "./finder.js";
import { readFragment, writeFragment } from "./fragment.js";
import { TIME_FORMATS, timeFormat } from "./timefmt.js";
import { buildCsv, pointTexts } from "./csv.js";
import { startLive } from "./live.js";

const $ = (id) => document.getElementById(id);

const state = { status: "idle", error: null, log: null, plots: null, table: null, readout: null, openedAt: 0, readAt: 0, name: "", source: null, byId: null };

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

// Reads a log from a Blob (or its bytes), plain or gzip, in a Web Worker: {log, error, note},
// where log is what was read before an error or a stop. The one place where the page reads a
// file.
function load(source, onProgress, signal) {
  return loadLog(source, { onProgress: (done, total) => onProgress(done / (total || 1)), signal });
}

function byIdOf(log) {
  const map = new Map();
  for (const c of log.channels) if (!map.has(c.id)) map.set(c.id, c);
  return map;
}

// The view that the fragment keeps for this file, when it names it.
function applyFragment(plots, name) {
  const saved = readFragment(location.hash);
  if (!saved || saved.file !== name) return false;
  const find = (ids, type) => ids.map((id) => state.byId.get(id)).filter((c) => c && (c.type === "Float") === (type === "Float"));
  plots.setSelection(saved.panels.map((ids) => find(ids, "Float")), find(saved.strings, "String"));
  plots.timeFormat = timeFormat(saved.time);
  if (saved.view) plots.view = saved.view;
  plots.cursors = { a: saved.a, b: saved.b };
  plots.offset = saved.offset;
  return true;
}

let fragmentTimer = 0;
function saveFragment() {
  clearTimeout(fragmentTimer);
  const p = state.plots;
  if (!p) return;
  const full = p.view[0] <= p.full[0] && p.view[1] >= p.full[1];
  const hash = writeFragment({
    file: state.name,
    panels: p.panels.map((panel) => panel.channels.map((c) => c.id)),
    strings: p.strings.map((c) => c.id),
    time: p.timeFormat,
    view: full ? null : p.view,
    a: p.cursors.a,
    b: p.cursors.b,
    offset: p.offset,
  });
  if (hash !== location.hash) history.replaceState(null, "", hash);
}

function showLog(log, name, size) {
  state.log = log;
  state.byId = byIdOf(log);
  document.title = `${log.name || name} \u2013 data-log viewer`;
  $("title").textContent = log.name || name;
  $("log-name").textContent = log.name;
  $("log-type").textContent = log.type;
  $("log-duration").textContent = log.duration;
  $("log-file").textContent = size == null ? name : `${name} (${megabytes(size)})`;
  $("log-channels").textContent = log.channels.length.toLocaleString("en-US");
  $("log-points").textContent = log.channels.reduce((n, c) => n + c.points, 0).toLocaleString("en-US");
  $("summary").hidden = false;
  $("channels-section").hidden = !log.channels.length;
  $("plots-section").hidden = !log.channels.length;
  const plots = (state.plots = new Plots($("plots"), log));
  if (!applyFragment(plots, name)) plots.defaultSelection();
  $("time-format").value = plots.timeFormat;
  $("offset").value = String(plots.offset);
  state.readout = new Readout($("readout"), plots);
  state.table = new ChannelTable($("table-scroll"), { isShown: (c) => plots.isShown(c), onToggle: (c) => plots.toggle(c) });
  plots.onChange = (what) => {
    if (what === "offset") $("offset").value = String(plots.offset);
    state.readout.render();
    if (what === "selection") state.table.draw(true);
    saveFragment();
  };
  plots.onView = () => {
    clearTimeout(fragmentTimer);
    fragmentTimer = setTimeout(saveFragment, 300);
  };
  plots.build();
  state.readout.render();
  filter();
  saveFragment();
}

// Says that the whole file was read: a reading that stopped or broke off says so instead.
function showLoaded(log, ms) {
  const n = log.channels.length;
  const points = log.channels.reduce((sum, c) => sum + c.points, 0);
  const count = (k, one, many) => `${k.toLocaleString("en-US")} ${k === 1 ? one : many}`;
  $("loaded").textContent = `loaded: ${count(n, "channel", "channels")}, ${count(points, "point", "points")} in ${(ms / 1000).toFixed(2)} s`;
  $("loaded").hidden = false;
}

function filter() {
  if (!state.log) return;
  const match = channelMatcher($("finder").value);
  const rows = match ? state.log.channels.filter(match) : state.log.channels;
  state.table.setRows(rows);
  const total = state.log.channels.length;
  const all = `${total.toLocaleString("en-US")} ${total === 1 ? "channel" : "channels"}`;
  $("finder-count").textContent = match ? `${rows.length.toLocaleString("en-US")} of ${all}` : all;
}

function showError(fault, name, what = "") {
  const where = fault.line ? `line ${fault.line}, column ${fault.column}: ` : "";
  const read = fault.log && fault.log.channels.length ? " What was read before it is shown below." : "";
  const message = $("message");
  message.textContent = `${what}${name}: ${where}${fault.message}.${read}`;
  message.classList.remove("note");
  message.hidden = false;
  state.error = { line: fault.line, column: fault.column, message: message.textContent };
}

function reset() {
  if (state.plots) state.plots.destroy();
  Object.assign(state, { error: null, log: null, plots: null, readAt: 0, source: null });
  for (const id of ["message", "summary", "loaded", "plots-section", "channels-section", "welcome", "compare-bar"]) $(id).hidden = true;
  $("finder").value = "";
  $("readout").textContent = "";
}

// source: the file (a Blob) or its bytes (handed to the reader), plain or gzip; again: a Blob
// of the same bytes, for a second pass over them (export); Cancel keeps what was read. A file
// opened while another is read stops that reading, whose log is then dropped.
let reading = null;
async function open(name, size, source, again = source) {
  if (reading) reading.abort();
  const stop = (reading = new AbortController());
  reset();
  setStatus("loading");
  state.name = name;
  state.openedAt = performance.now();
  showProgress(0, `reading ${name}`);
  $("cancel").onclick = () => stop.abort();
  const { log, error, note } = await load(source, (f) => reading === stop && showProgress(f, `reading ${name}: ${Math.round(f * 100)} %`), stop.signal);
  if (reading !== stop) return;
  reading = null;
  state.source = () => plainStream(again, Boolean(log && log.reading && log.reading.gzip));
  state.readAt = performance.now();
  showProgress(null);
  if (log && (log.channels.length || !error)) showLog(log, name, size);
  if (!error && !note) showLoaded(log, state.readAt - state.openedAt);
  if (error) showError(error, name);
  else if (note) {
    // A stop the user asked for is news, not a fault.
    Object.assign($("message"), { textContent: `${name}: ${note}.`, hidden: false });
    $("message").classList.add("note");
  }
  setStatus(error ? "error" : "ready");
}

function openFile(file) {
  open(file.name, file.size, file);
}

async function openCompare(file) {
  const plots = state.plots;
  if (!plots) return;
  setStatus("loading");
  showProgress(0, `reading ${file.name}`);
  const { log, error } = await load(file, (f) => {
    showProgress(f, `reading the comparison run ${file.name}: ${Math.round(f * 100)} %`);
  });
  showProgress(null);
  if (log && log.channels.length && state.plots === plots) {
    plots.setCompare(log, file.name);
    $("compare-name").textContent = `run 2: ${log.name || file.name}`;
    $("compare-name").title = file.name;
    $("compare-bar").hidden = false;
    $("offset").value = String(plots.offset);
  }
  if (error) showError(error, file.name, "comparison run ");
  setStatus(error ? "error" : "ready");
}

function download(blob, name) {
  const a = document.createElement("a");
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

function baseName() {
  return (state.name || "log").replace(/\.xml$/i, "").replace(/[\\/:*?"<>|]+/g, "_") || "log";
}

// The plotted channels' points in the visible range, as the CSV that record reads back; the
// points' texts are read again from the file, since the page keeps only their numbers.
async function exportCsv() {
  const plots = state.plots;
  const [a, b] = plots.view;
  const channels = plots.plotted;
  setStatus("exporting");
  showProgress(0, "exporting: reading the points' texts");
  const size = state.size || 0;
  const texts = await pointTexts(state.source(), new Map(channels.map((c) => [c.id, [a, b]])), (bytes) =>
    showProgress(size ? bytes / size : 0.5, `exporting: reading the points' texts`),
  );
  showProgress(null);
  const columns = channels.map((c) => ({ channel: c, ...(texts.get(c.id) || { times: [], texts: [] }) }));
  const csv = buildCsv(columns);
  $("export-note").textContent = columns.lost
    ? `${columns.lost.toLocaleString("en-US")} points with an empty text are not in the CSV: an empty cell records no point.`
    : "";
  download(new Blob([csv], { type: "text/csv" }), `${baseName()}-${Math.ceil(a)}-${Math.floor(b)}.csv`);
  setStatus(state.error ? "error" : "ready");
  return csv;
}

function exportPng() {
  return new Promise((resolve) =>
    state.plots.toCanvas().toBlob((blob) => {
      download(blob, `${baseName()}.png`);
      resolve(blob.size);
    }, "image/png"),
  );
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

// The log that `quorxmllog plot` embedded: base64 of its gzip bytes; a page without one holds
// a marker there (see page_markers.js).
function openEmbedded() {
  const element = $("embedded-log");
  const text = element.textContent.trim();
  if (!text || text.startsWith("@@")) return false;
  element.textContent = ""; // the Blob keeps the bytes, outside the page's memory
  const bytes = fromBase64(text);
  open(gzipName(bytes) || "embedded log", null, bytes, new Blob([bytes]));
  return true;
}

$("file").addEventListener("change", (e) => {
  const file = e.target.files[0];
  if (file) (state.size = file.size), openFile(file);
  e.target.value = "";
});

$("compare-file").addEventListener("change", (e) => {
  const file = e.target.files[0];
  if (file) openCompare(file);
  e.target.value = "";
});

$("compare-close").addEventListener("click", () => {
  const plots = state.plots;
  plots.compare = null;
  plots.full = plots.span();
  plots.build();
  plots.changed("compare");
  $("compare-bar").hidden = true;
});

$("offset").addEventListener("change", (e) => state.plots && state.plots.setOffset(Number(e.target.value) || 0));

for (const [key, f] of Object.entries(TIME_FORMATS)) $("time-format").add(new Option(f.name, key));
$("time-format").addEventListener("change", (e) => state.plots && state.plots.setTimeFormat(e.target.value));
$("export-csv").addEventListener("click", () => state.plots && exportCsv());
$("export-png").addEventListener("click", () => state.plots && exportPng());

$("finder").addEventListener("input", filter);
$("finder").addEventListener("keydown", (e) => {
  const table = state.table;
  if (!table) return;
  if (e.key === "ArrowDown" || e.key === "ArrowUp") {
    e.preventDefault();
    table.step(e.key === "ArrowDown" ? 1 : -1);
  } else if (e.key === "Escape") {
    e.target.value = "";
    filter();
  } else if (e.key === "Enter") {
    e.preventDefault();
    const c = table.highlighted();
    if (c) state.plots.toggle(c);
  }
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
  if (file) (state.size = file.size), openFile(file);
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
  // Every channel's points as read: times, and values or texts.
  points() {
    return state.log ? state.log.channels.map((c) => [Array.from(c.t), c.v ? Array.from(c.v) : c.texts]) : null;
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
  // Adds the channel to the plot or removes it; the time until the plot is drawn again.
  toggleChannel(id) {
    const c = state.byId && state.byId.get(String(id));
    if (!c) return null;
    const started = performance.now();
    state.plots.toggle(c);
    return performance.now() - started;
  },
  // The plotted channels' ids, panel by panel, and those of the event lane.
  plotted() {
    const p = state.plots;
    return p ? { panels: p.panels.map((panel) => panel.channels.map((c) => c.id)), strings: p.strings.map((c) => c.id) } : null;
  },
  cursors() {
    return state.plots ? { ...state.plots.cursors } : null;
  },
  setCursor(key, t) {
    state.plots.setCursor(key, t);
  },
  offset() {
    return state.plots ? state.plots.offset : null;
  },
  // Over the drawn (decimated) points of a channel in the current view.
  drawnExtent(id, run = 1) {
    const p = state.plots;
    for (const panel of p ? p.panels : []) {
      const i = panel.series.findIndex((s) => s.c.id === String(id) && s.run === run - 1);
      if (i < 0) continue;
      const y = panel.decimated[i][1];
      let min = Infinity, max = -Infinity;
      for (const v of y) (min = Math.min(min, v)), (max = Math.max(max, v));
      return { points: y.length, min, max };
    }
    return null;
  },
  charts() {
    const p = state.plots;
    if (!p) return null;
    const panels = p.panels.map((panel) => panel.u);
    return { main: panels[0] || null, lane: p.lane, axis: p.axis, panels };
  },
  // How the file was read: in a worker or not, points taken by the fast path and by the parser.
  reading() {
    return state.log ? state.log.reading : null;
  },
  timings() {
    return { openedAt: state.openedAt, readAt: state.readAt, firstDrawAt: state.plots ? state.plots.firstDrawAt : 0 };
  },
  exportCsv,
  exportPng,
  formatNumber,
};

// The page of `quorxmllog watch`: the log grows while its host records.
const live = () =>
  startLive({
    show(log, name) {
      state.name = name;
      showLog(log, name, null);
      setStatus("ready");
      return state;
    },
    clear() {
      reset();
      setStatus("idle");
    },
    filter,
  });

if (!openEmbedded() && !live()) {
  setStatus("idle");
  $("welcome").hidden = false;
}
