// Follow mode, for the page that `quorxmllog watch` serves: the log grows from the server's
// event stream while its host records. Batches are drawn once a frame, the time axis follows
// the newest point over the window the user picks, and the run's state stays in view.
import { newLog, newChannel, setBounds } from "./model.js";
import { tallyFloat, tallyTime } from "./tally.js";
import { upperBound } from "./decimate.js";
import { MAX_DEFAULT } from "./plot.js";
import { TIME_FORMATS } from "./timefmt.js";
import { LIVE } from "./page_markers.js";

const WINDOWS = [["10", "last 10 s"], ["60", "last 60 s"], ["600", "last 10 min"], ["all", "everything"]];
const QUIET_SECONDS = 3; // no new point for longer than this is news
const RETRY_MS = 2000;

export function isLive() {
  const element = document.getElementById("embedded-log");
  return Boolean(element) && element.textContent.trim() === LIVE;
}

// Float64Array that grows by a quarter: at most 1.25 times what it holds between growths,
// so that a point costs at most 20 bytes (time and value) however long the run.
class Growing {
  constructor() {
    this.array = new Float64Array(64);
    this.length = 0;
  }
  push(x) {
    if (this.length === this.array.length) this.grow();
    this.array[this.length++] = x;
  }
  insert(at, x) {
    if (this.length === this.array.length) this.grow();
    this.array.copyWithin(at + 1, at, this.length++);
    this.array[at] = x;
  }
  grow() {
    const next = new Float64Array(Math.max(64, Math.ceil(this.array.length * 1.25)));
    next.set(this.array);
    this.array = next;
  }
  view() {
    return this.array.subarray(0, this.length);
  }
}

function liveChannel(d) {
  const c = newChannel(0);
  Object.assign(c, { id: d.id, mnemo: d.mnemo, label: d.label, type: d.type, unit: d.unit });
  c.times = c.values = null;
  c.done = true;
  c.lt = new Growing();
  c.lv = c.type === "Float" ? new Growing() : null;
  c.t = c.lt.view();
  c.v = c.lv ? c.lv.view() : null;
  c.texts = [];
  c.summary = null; // data that grows is decimated without the block summary
  return c;
}

function band(d) {
  const b = { label: d.label, minText: d.min, maxText: d.max };
  if (d.id !== undefined) b.id = d.id;
  return setBounds(b);
}

// One point of the stream; kept sorted by time (a host may go back in time: then stable).
function addPoint(c, t, text) {
  let value = 0;
  if (c.type === "Float") {
    value = tallyFloat(c, t, text);
    if (Number.isNaN(value)) return;
  } else {
    tallyTime(c, t);
  }
  if (t >= c.lastTime) {
    c.lastTime = t;
    c.lt.push(t);
    if (c.lv) c.lv.push(value);
    else c.texts.push(text);
    return;
  }
  const at = upperBound(c.lt.view(), t);
  c.lt.insert(at, t);
  if (c.lv) c.lv.insert(at, value);
  else c.texts.splice(at, 0, text);
}

function stateText(s, paused, since) {
  const [kind, text] = runText(s, paused, since);
  return [kind, s.ended && s.next ? `${text} A new log is recording in ${s.directory}: reload the page to follow it.` : text];
}

function runText(s, paused, since) {
  const dir = s.directory || "DIR";
  const recover = `quorxmllog recover "${dir}" -o run.xml`;
  const count = `${s.points.toLocaleString("en-US")} points`;
  if (s.ended === "finalised")
    return ["ended", `Finalised${s.final ? ` to ${s.final}` : ""}; its temporary files are purged: the run is over, nothing more will come. ${count}.`];
  if (s.ended === "kept")
    return ["gone", `Host gone: its journal was left unfinished and a new host kept its files in ${s.kept}. Recover the run with: quorxmllog recover "${s.kept}" -o run.xml`];
  if (s.ended === "dropped") return ["ended", `The host dropped the log without finalising it; its temporary files are purged. ${count}.`];
  if (s.ended === "ended") return ["ended", `The host ended the log; its temporary files are purged (its journal does not say whether it was finalised). ${count}.`];
  if (s.refused) return ["gone", "The journal is refused (see the message above): nothing is shown."];
  if (!s.journal) return ["waiting", `Waiting for a host to record in ${dir}.`];
  const pause = paused ? ` Paused${since ? `: ${since.toLocaleString("en-US")} points came since` : ""}; Follow resumes.` : "";
  const final = s.final ? ` Finalised to ${s.final}; points may still follow.` : "";
  if (s.host === "gone")
    return ["gone", `Host gone: process ${s.process} no longer runs on ${s.machine} (${count}).${final} Its journal is left unfinished: recover the run with ${recover}.`];
  if (s.idle >= QUIET_SECONDS || (s.caughtUp && s.rate === 0 && s.idle < 0))
    return ["quiet", `No new point for ${Math.floor(Math.max(0, s.idle))} s (${count}).${final} If the host is gone, its journal is left unfinished: recover the run with ${recover}.${pause}`];
  return ["recording", `Recording: ${Math.round(s.rate).toLocaleString("en-US")} points/s (${count}).${final}${pause}`];
}

// hooks: show(log, name) builds the page for the log and gives the page's state ({plots,
// table, readout}); clear() empties the page; filter() redraws the channel table.
export function startLive(hooks) {
  if (!isLive()) return false;
  const $ = (id) => document.getElementById(id);
  const hadView = Boolean(location.hash); // a view the user kept in the address

  const bar = document.createElement("div");
  bar.id = "live-state";
  bar.setAttribute("role", "status");
  Object.assign(bar.style, { position: "sticky", top: "0", zIndex: "5", padding: "6px 12px", font: "14px system-ui, sans-serif", borderBottom: "1px solid #ccc" });
  document.querySelector("header.bar").after(bar);

  const follow = document.createElement("span");
  follow.id = "live-follow";
  const windowSelect = document.createElement("select");
  windowSelect.id = "live-window";
  for (const [value, text] of WINDOWS) windowSelect.add(new Option(text, value));
  windowSelect.value = "60";
  const pauseButton = document.createElement("button");
  pauseButton.type = "button";
  pauseButton.id = "live-pause";
  const windowLabel = document.createElement("label");
  windowLabel.append("Follow ", windowSelect);
  follow.append(windowLabel, " ", pauseButton);
  document.querySelector("#plots-section .tools").prepend(follow);
  // The points' texts for a CSV are read again from a file, which a live page does not have.
  $("export-csv").hidden = true;

  const COLOURS = { recording: "#e6f4ea", quiet: "#fff4d6", gone: "#fde2e1", ended: "#e8eaf0", waiting: "#eef3fb" };
  let directory = "";
  let log, byId, page, shown, added, source, ended, faults, paused, sinceEvents, lastSet, setting, frame, runState, measuring;
  const drawnLog = []; // for benchmarks: [wall ms when drawn, times received]
  const receivedLog = []; // for benchmarks: [wall ms when received, times]
  let pendingTimes = [];

  function startOver() {
    log = newLog();
    byId = new Map();
    page = null;
    shown = false;
    added = [];
    ended = false;
    faults = [];
    paused = false;
    sinceEvents = 0;
    lastSet = null;
    runState = { points: 0, rate: 0, idle: -1, journal: false, caughtUp: false, ended: null, final: "", kept: "", directory: "" };
    hooks.clear();
    showState();
    updatePause();
  }

  function showState() {
    const [kind, text] = stateText(runState, paused, sinceEvents);
    bar.textContent = text;
    bar.dataset.state = kind;
    bar.style.background = COLOURS[kind];
  }

  function updatePause() {
    pauseButton.textContent = paused ? "Follow" : "Pause";
    pauseButton.title = paused ? "follow the newest point again" : "stop following; points keep coming in";
  }

  function setPaused(p) {
    if (paused === p) return;
    paused = p;
    sinceEvents = 0;
    updatePause();
    showState();
    if (!paused) schedule();
  }
  pauseButton.addEventListener("click", () => setPaused(!paused));
  windowSelect.addEventListener("change", () => {
    setPaused(false);
    schedule();
  });

  function schedule() {
    if (!frame) frame = requestAnimationFrame(render);
  }

  function showFaults() {
    if (!faults.length) return;
    const message = $("message");
    message.textContent = faults.join(" \u00b7 ");
    message.classList.remove("note");
    message.hidden = false;
  }

  // The view that follows the newest point, in the time format's unit (raw as ms).
  function followView(plots) {
    const [t0, t1] = plots.full;
    if (windowSelect.value === "all") return [t0, t1];
    const perSecond = TIME_FORMATS[plots.timeFormat].perSecond || 1000;
    return [t1 - Number(windowSelect.value) * perSecond, t1];
  }

  function setView(plots, a, b) {
    setting = true;
    try {
      plots.setView(a, b);
    } finally {
      setting = false;
    }
    lastSet = plots.view.slice();
  }

  function render() {
    frame = 0;
    if (!log.channels.length && !log.name) return;
    if (!shown) {
      page = hooks.show(log, `live: ${directory || runState.directory}`);
      shown = true;
      added = [];
      const plots = page.plots;
      if (!hadView) {
        plots.timeFormat = "ms-s";
        $("time-format").value = "ms-s";
        plots.build();
      }
      const onView = plots.onView;
      // A zoom or a pan of the user's stops following; the page's own moves do not.
      plots.onView = (view) => {
        if (!setting && !paused && lastSet && (Math.abs(view[0] - lastSet[0]) > 1e-9 || Math.abs(view[1] - lastSet[1]) > 1e-9)) setPaused(true);
        if (onView) onView(view);
      };
    }
    const plots = page.plots;
    if (added.length) {
      let floats = plots.panels.reduce((n, p) => n + p.channels.length, 0);
      let strings = plots.strings.length;
      for (const c of added) {
        if (c.type === "Float" ? floats++ < MAX_DEFAULT : strings++ < MAX_DEFAULT) plots.toggle(c);
      }
      added = [];
      hooks.filter();
    }
    for (const c of log.channels) {
      c.t = c.lt.view();
      if (c.lv) c.v = c.lv.view();
    }
    $("log-name").textContent = log.name;
    $("log-duration").textContent = log.duration;
    $("log-channels").textContent = log.channels.length.toLocaleString("en-US");
    $("log-points").textContent = log.channels.reduce((n, c) => n + c.points, 0).toLocaleString("en-US");
    plots.full = plots.span();
    if (paused) setView(plots, plots.view[0], plots.view[1]);
    else setView(plots, ...followView(plots));
    // The y range grows with the values (a panel's own range stays as the user set it).
    for (const p of plots.panels) {
      if (p.yRange || !p.u) continue;
      p.auto = plots.autoRange(p);
      const y = p.u.scales.y;
      if (y.min !== p.auto[0] || y.max !== p.auto[1]) p.u.setScale("y", { min: p.auto[0], max: p.auto[1] });
    }
    if (page.readout) page.readout.render();
    if (page.table) page.table.draw(true);
    if (measuring && pendingTimes.length) {
      drawnLog.push([Date.now(), pendingTimes]);
      pendingTimes = [];
    }
  }

  const handlers = {
    run(d) {
      directory = d.directory;
    },
    reset() {
      startOver();
    },
    log(d) {
      Object.assign(log, { name: d.name, type: d.type, duration: d.duration });
      if (shown) $("log-type").textContent = log.type;
    },
    duration(d) {
      log.duration = d.value;
    },
    channel(d) {
      if (byId.has(d.id)) return;
      const c = liveChannel(d);
      log.channels.push(c);
      byId.set(c.id, c);
      if (shown) added.push(c);
    },
    legend(d) {
      const c = byId.get(d.channel);
      if (c) c.legend.push(band(d));
    },
    zone(d) {
      const c = byId.get(d.channel);
      if (c) c.zones.push(band(d));
    },
    final(d) {
      runState.final = d.file;
    },
    unusable() {
      faults.push("The host could not write its journal to the end: recover will refuse it");
      showFaults();
    },
    unfinalisable() {
      faults.push("The host changed its temporary directory after declaring channels: FinalizeLog cannot splice their points in");
      showFaults();
    },
    points(d) {
      let n = 0;
      for (const id in d) {
        const c = byId.get(id);
        if (!c) continue;
        const { t, v } = d[id];
        for (let i = 0; i < t.length; i++) addPoint(c, t[i], v[i]);
        n += t.length;
        if (measuring) {
          pendingTimes.push(...t);
          receivedLog.push([Date.now(), t]);
        }
      }
      if (paused) sinceEvents += n;
    },
    state(d) {
      runState = d;
      if (d.ended) {
        ended = true;
        if (source) source.close();
      }
      showState();
    },
    fault(d) {
      const where = d.line ? `${d.file}:${d.line}:${d.column}` : d.file;
      faults.push(`${where}: ${d.reason}`);
      showFaults();
    },
  };

  function connect() {
    source = new EventSource(`events${location.search}`);
    for (const [name, handle] of Object.entries(handlers))
      source.addEventListener(name, (e) => {
        handle(JSON.parse(e.data));
        schedule();
      });
    source.onerror = () => {
      // The server reads from the start on each connection: so does the page.
      source.close();
      if (ended) return;
      bar.textContent = "The watcher does not answer (stopped?); trying again\u2026";
      bar.dataset.state = "gone";
      bar.style.background = COLOURS.gone;
      setTimeout(() => {
        if (ended) return;
        startOver();
        connect();
      }, RETRY_MS);
    };
  }

  startOver();
  connect();

  // What tests and benchmarks read from the page; nothing in the page depends on it.
  window.qxlLive = {
    get state() {
      return { ...runState, shown: bar.dataset.state, text: bar.textContent, paused, window: windowSelect.value };
    },
    faults: () => faults.slice(),
    // Every point the page holds, per channel: times and values (Float) or texts (String).
    points() {
      const all = {};
      for (const c of log.channels) all[c.id] = { t: Array.from(c.lt.view()), v: c.lv ? Array.from(c.lv.view()) : c.texts.slice(), notNumbers: c.notNumbers, points: c.points };
      return all;
    },
    bytes() {
      let bytes = 0, points = 0;
      for (const c of log.channels) (bytes += c.lt.array.byteLength + (c.lv ? c.lv.array.byteLength : 0)), (points += c.points);
      return { bytes, points };
    },
    measure(on) {
      measuring = on;
      drawnLog.length = receivedLog.length = 0;
    },
    drawn: () => drawnLog.splice(0),
    received: () => receivedLog.splice(0),
    setPaused,
  };
  return true;
}
