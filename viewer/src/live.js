// Follow mode, for the page that `quorxmllog watch` serves: the log grows from the server's
// event stream while its host records. Batches are drawn once a frame, the time axis follows
// the newest point over the window the user picks, and the run's state stays in view.
import { LIVE } from "./page_markers.js";
import { LiveLog } from "./live_log.js";
import { stateText } from "./live_state.js";
import { followControls, stateBar } from "./live_controls.js";
import { LiveView } from "./live_view.js";
import { EventStream } from "./live_stream.js";

export function isLive() {
  const element = document.getElementById("embedded-log");
  return Boolean(element) && element.textContent.trim() === LIVE;
}

// What benchmarks read of the page: when each batch came, and when its points were drawn.
class Timings {
  constructor() {
    this.on = false;
    this.drawn = []; // [wall ms when drawn, times received]
    this.received = []; // [wall ms when received, times]
    this.pending = [];
  }
  measure(on) {
    this.on = on;
    this.drawn.length = this.received.length = 0;
  }
  came(t) {
    if (!this.on) return;
    this.pending.push(...t);
    this.received.push([Date.now(), t]);
  }
  drew() {
    if (this.on && this.pending.length) {
      this.drawn.push([Date.now(), this.pending]);
      this.pending = [];
    }
  }
}

// hooks: show(log, name) builds the page for the log and gives the page's state ({plots,
// table, readout}); clear() empties the page; filter() redraws the channel table.
export function startLive(hooks) {
  if (!isLive()) return false;
  const hadView = Boolean(location.hash); // a view the user kept in the address
  const bar = stateBar();
  const follow = followControls({
    onPause: () => setPaused(!paused),
    onWindow: () => {
      setPaused(false);
      schedule();
    },
  });
  // The points' texts for a CSV are read again from a file, which a live page does not have.
  document.getElementById("export-csv").hidden = true;

  let directory = "";
  let live, view, ended, faults, paused, sinceEvents, frame, runState;
  const timings = new Timings();

  function startOver() {
    live = new LiveLog();
    view = new LiveView(hooks, hadView, () => setPaused(true));
    ended = false;
    faults = [];
    paused = false;
    sinceEvents = 0;
    runState = { points: 0, rate: 0, idle: -1, journal: false, caughtUp: false, ended: null, final: "", kept: "", directory: "" };
    hooks.clear();
    showState();
    follow.showPaused(paused);
  }

  function showState() {
    bar.show(...stateText(runState, paused, sinceEvents));
  }

  function setPaused(p) {
    if (paused === p) return;
    paused = p;
    sinceEvents = 0;
    follow.showPaused(paused);
    showState();
    if (!paused) schedule();
  }

  function schedule() {
    if (!frame) frame = requestAnimationFrame(render);
  }

  function render() {
    frame = 0;
    if (!live.log.channels.length && !live.log.name) return;
    if (!view.shown) view.show(live, `live: ${directory || runState.directory}`);
    view.draw(live, paused, follow.window);
    timings.drew();
  }

  function addFault(text) {
    faults.push(text);
    const message = document.getElementById("message");
    message.textContent = faults.join(" \u00b7 ");
    message.classList.remove("note");
    message.hidden = false;
  }

  const stream = new EventStream(
    {
      run(d) {
        directory = d.directory;
      },
      reset() {
        startOver();
      },
      log(d) {
        live.header(d);
        if (view.shown) document.getElementById("log-type").textContent = live.log.type;
      },
      duration(d) {
        live.log.duration = d.value;
      },
      channel: (d) => live.channel(d),
      legend: (d) => live.legend(d),
      zone: (d) => live.zone(d),
      final(d) {
        runState.final = d.file;
      },
      unusable() {
        addFault("The host could not write its journal to the end: recover will refuse it");
      },
      unfinalisable() {
        addFault("The host changed its temporary directory after declaring channels: FinalizeLog cannot splice their points in");
      },
      points(d) {
        const n = live.points(d, (t) => timings.came(t));
        if (paused) sinceEvents += n;
      },
      state(d) {
        runState = d;
        if (d.ended) {
          ended = true;
          stream.close();
        }
        showState();
      },
      fault(d) {
        const where = d.line ? `${d.file}:${d.line}:${d.column}` : d.file;
        addFault(`${where}: ${d.reason}`);
      },
    },
    {
      after: schedule,
      lost: () => bar.show("gone", "The watcher does not answer (stopped?); trying again\u2026"),
      restart: startOver,
      over: () => ended,
    },
  );

  startOver();
  stream.connect();

  // What tests and benchmarks read from the page; nothing in the page depends on it.
  window.qxlLive = {
    get state() {
      return { ...runState, shown: bar.kind, text: bar.text, paused, window: follow.window };
    },
    faults: () => faults.slice(),
    points: () => live.allPoints(),
    bytes: () => live.bytes(),
    measure: (on) => timings.measure(on),
    drawn: () => timings.drawn.splice(0),
    received: () => timings.received.splice(0),
    setPaused,
  };
  return true;
}
