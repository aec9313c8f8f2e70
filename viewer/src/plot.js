// The plots: stacked panels of Float channels (one y-axis each, one panel per unit by
// default), the String channels as an event lane below, all on one time axis that shares
// cursor, zoom and pan; zones and legends as bands; cursors A and B; a comparison run drawn
// dashed on its own time offset.
import uPlot from "uplot";
import { decimate, lowerBound, summarise, upperBound } from "./decimate.js";
import { colourAt, withAlpha } from "./colour.js";
import { formatNumber } from "./format.js";
import { legendLabel } from "./model.js";
import { heldIndex } from "./stats.js";
import { axisLabel, formatTime, tickSteps } from "./timefmt.js";

export { formatNumber };
export const CURSOR_COLOURS = { a: "#c2185b", b: "#00838f" };
export const MAX_DEFAULT = 8;
const AXIS_SIZE = 70; // every y-axis the same width, so that all charts line up in time
// Right of every plot, room for the legend's band labels (off the curves) and for half of the
// last time label.
const MARGIN_RIGHT = 72;
const PADDING = [12, MARGIN_RIGHT, 0, 8];
const TIME_AXIS_SIZE = 44;
const TIME_LABEL_SIZE = 20;
const LANE_HEIGHT = 30;
const SYNC = "qxl";
const GRAB = 6; // pixels either side of a cursor line that pick it up

export function colourOf(c) {
  return c.colour || colourAt(0);
}

// At most max characters on one line (cut between characters, not inside an emoji).
function shorten(text, max) {
  const chars = Array.from(text.slice(0, 2 * max + 2).replace(/\s+/g, " "));
  return chars.length > max || text.length > 2 * max + 2 ? chars.slice(0, max - 1).join("") + "\u2026" : chars.join("");
}

export function nameOf(c) {
  return c.mnemo || `#${c.id}`;
}

// The value of a channel at time t (its last point at or before t; none past its last point,
// where no line is drawn) with its legend label, as the plot's legend shows it.
export function heldText(c, t) {
  if (t == null || !c || !c.t || !c.v || !c.t.length) return "\u2014";
  const k = heldIndex(c, t);
  if (k < 0) return "\u2014";
  const label = c.legend.length ? legendLabel(c, c.v[k]) : null;
  return label == null ? formatNumber(c.v[k]) : `${formatNumber(c.v[k])} \u00b7 ${label}`;
}

export class Plots {
  constructor(container, log) {
    this.container = container;
    this.log = log;
    this.panels = []; // {channels, yRange, auto, index, u, series, decimated}
    this.strings = [];
    this.lane = null;
    this.axis = null; // the time axis, under all charts, kept in view
    this.lanes = []; // the lane's rows: {c, run, source}
    this.compare = null; // {log, name, byMnemo}
    this.offset = 0;
    this.timeFormat = "raw";
    this.cursors = { a: null, b: null };
    this.drawn = { zones: [], legends: [], lanes: [], steps: [], bandLabels: [] };
    this.lastRedrawMs = 0;
    this.firstDrawAt = 0;
    this.lastDrawAt = 0;
    this.onChange = null; // (what) after a change of selection, cursors, offset or format
    this.onView = null;
    this.full = this.span();
    this.view = this.full.slice();
  }

  // The times of the run (and of the comparison run, on its offset).
  span() {
    let t0 = Infinity, t1 = -Infinity;
    const runs = [[this.log, 0]];
    if (this.compare) runs.push([this.compare.log, this.offset]);
    for (const [log, offset] of runs)
      for (const c of log.channels) if (c.points && c.t && c.t.length) (t0 = Math.min(t0, c.t[0] + offset)), (t1 = Math.max(t1, c.t[c.t.length - 1] + offset));
    if (!(t0 <= t1)) (t0 = 0), (t1 = 1);
    if (t0 === t1) (t0 -= 1), (t1 += 1);
    return [t0, t1];
  }

  get plotted() {
    return [...this.panels.flatMap((p) => p.channels), ...this.strings];
  }

  isShown(c) {
    return this.panels.some((p) => p.channels.includes(c)) || this.strings.includes(c);
  }

  // The colour of the channel's place in this log.
  giveColour(c) {
    // A live log declares channels after the first are shown: the map follows the log.
    if (!this.positions || !this.positions.has(c)) this.positions = new Map(this.log.channels.map((o, i) => [o, i]));
    c.colour = colourAt(this.positions.get(c) ?? 0);
  }

  // panels: arrays of Float channels; strings: String channels.
  setSelection(panels, strings) {
    this.panels = panels.filter((p) => p.length).map((channels) => ({ channels, yRange: null }));
    this.strings = strings.slice();
    for (const c of this.plotted) this.giveColour(c);
  }

  // The first Float channels, at most MAX_DEFAULT, one panel per unit; the first String ones.
  defaultSelection() {
    const floats = this.log.channels.filter((c) => c.type === "Float").slice(0, MAX_DEFAULT);
    const units = new Map();
    for (const c of floats) {
      if (!units.has(c.unit)) units.set(c.unit, []);
      units.get(c.unit).push(c);
    }
    this.setSelection([...units.values()], this.log.channels.filter((c) => c.type !== "Float").slice(0, MAX_DEFAULT));
  }

  // Adds the channel to the plot (to the panel of its unit, or a new one), or removes it.
  toggle(c) {
    if (this.isShown(c)) {
      for (const p of this.panels) p.channels = p.channels.filter((o) => o !== c);
      this.panels = this.panels.filter((p) => p.channels.length);
      this.strings = this.strings.filter((o) => o !== c);
    } else if (c.type === "Float") {
      const panel = this.panels.find((p) => p.channels.every((o) => o.unit === c.unit));
      if (panel) (panel.channels.push(c)), (panel.yRange = null);
      else this.panels.push({ channels: [c], yRange: null });
      this.giveColour(c);
    } else {
      this.strings.push(c);
      this.giveColour(c);
    }
    this.build();
    this.changed("selection");
  }

  // Moves a Float channel to panel `to` (an index), or to a new panel when `to` is past the end.
  move(c, to) {
    const from = this.panels.find((p) => p.channels.includes(c));
    if (!from || this.panels[to] === from) return;
    const target = this.panels[to] || { channels: [], yRange: null };
    if (!this.panels[to]) this.panels.push(target);
    from.channels = from.channels.filter((o) => o !== c);
    target.channels.push(c);
    from.yRange = target.yRange = null;
    this.panels = this.panels.filter((p) => p.channels.length);
    this.build();
    this.changed("selection");
  }

  setCompare(log, name) {
    const byMnemo = new Map();
    for (const c of log.channels) if (!byMnemo.has(`${c.type}:${c.mnemo}`)) byMnemo.set(`${c.type}:${c.mnemo}`, c);
    this.compare = { log, name, byMnemo };
    this.full = this.span();
    this.build();
    this.changed("compare");
  }

  // The comparison run's channel of the same mnemonic and type, if any.
  partner(c) {
    return this.compare ? this.compare.byMnemo.get(`${c.type}:${c.mnemo}`) || null : null;
  }

  // The event lane's rows: each String channel, then its comparison run's.
  laneRows() {
    return this.strings.flatMap((c) => {
      const other = this.partner(c);
      return other ? [{ c, run: 0, source: c }, { c, run: 1, source: other }] : [{ c, run: 0, source: c }];
    });
  }

  setOffset(offset) {
    this.offset = Math.round(offset) || 0;
    this.full = this.span();
    this.setView(this.view[0], this.view[1]);
    this.changed("offset");
  }

  setTimeFormat(key) {
    this.timeFormat = key;
    this.build();
    this.changed("time");
  }

  setCursor(key, t) {
    this.cursors[key] = t == null ? null : Math.round(t * 1e6) / 1e6;
    this.redrawAll();
    this.changed("cursor");
  }

  changed(what) {
    if (this.onChange) this.onChange(what);
  }

  redrawAll() {
    for (const p of this.panels) if (p.u) p.u.redraw(false);
    if (this.lane) this.lane.redraw(false);
  }

  get charts() {
    return [...this.panels.map((p) => p.u), this.lane, this.axis].filter(Boolean);
  }

  // (Re)builds every chart for the selection, keeping the view.
  build() {
    this.destroy();
    const width = Math.max(320, this.container.clientWidth);
    const n = this.panels.length;
    // The panels, the lane and the top of the readout fit the window, down to a readable height.
    const room = Math.max(330, window.innerHeight * 0.56) - (this.strings.length ? this.laneRows().length * LANE_HEIGHT + 30 : 0) - TIME_AXIS_SIZE;
    const height = n === 1 ? Math.max(260, Math.min(520, Math.round(window.innerHeight * 0.5))) : Math.max(120, Math.min(320, Math.round(room / n)));
    this.panels.forEach((p, i) => {
      p.index = i;
      this.buildPanel(p, width, height);
    });
    if (this.strings.length) this.lane = this.buildLane(width);
    if (this.panels.length || this.strings.length) this.axis = this.buildTimeAxis(width);
    this.setView(this.view[0], this.view[1]);
  }

  destroy() {
    for (const u of this.charts) u.destroy();
    for (const p of this.panels) p.u = null;
    this.lane = null;
    this.axis = null;
    this.lanes = [];
    this.readout = null;
    this.container.textContent = "";
    this.drawn = { zones: [], legends: [], lanes: [], steps: [], bandLabels: [] };
  }

  timeAxis(labelled) {
    const format = this.timeFormat;
    // Only the time axis under all charts writes the times; the charts keep the grid and ticks.
    return {
      scale: "x",
      size: labelled ? TIME_AXIS_SIZE : 8,
      space: 90,
      label: labelled ? axisLabel(format) : "",
      labelSize: labelled ? TIME_LABEL_SIZE : 0,
      incrs: tickSteps(format),
      values: (u, splits, _axis, _space, step) => splits.map((s) => (labelled ? formatTime(s, format, step) : "")),
    };
  }

  // The time axis alone, in a chart of its own under the others that stays at the foot of the
  // window while they scroll (with six panels and more, the last is below the fold).
  buildTimeAxis(width) {
    const opts = this.commonOptions(width, TIME_AXIS_SIZE + TIME_LABEL_SIZE + 2);
    opts.padding = [0, MARGIN_RIGHT, 0, PADDING[3]];
    opts.cursor = { show: false, drag: { x: false, y: false } };
    opts.legend = { show: false };
    opts.scales.none = { auto: false, range: () => [0, 1] };
    opts.series = [{ label: "Time" }];
    opts.hooks = {};
    // An empty axis of the panels' width keeps the times in line with theirs.
    opts.axes = [{ ...this.timeAxis(true), grid: { show: false } }, { scale: "none", side: 3, size: AXIS_SIZE, label: " ", labelSize: 18, grid: { show: false }, ticks: { show: false }, values: () => [] }];
    const box = document.createElement("div");
    box.className = "panel time-axis";
    this.container.append(box);
    return new uPlot(opts, [this.view.slice()], box);
  }

  commonOptions(width, height) {
    const plots = this;
    return {
      width,
      height,
      padding: PADDING,
      scales: { x: { time: false, range: () => plots.view.slice() } },
      cursor: {
        // The cursor follows across the charts; a selection stays in its chart, which
        // turns it into the view of all.
        sync: { key: SYNC, filters: { pub: (type) => type !== "mousedown" && type !== "mouseup" } },
        drag: { x: true, y: false, setScale: false },
        bind: { dblclick: () => null },
      },
      hooks: {
        setSelect: [
          (u) => {
            if (u.select.width > 2) {
              const a = u.posToVal(u.select.left, "x");
              const b = u.posToVal(u.select.left + u.select.width, "x");
              u.setSelect({ left: 0, top: 0, width: 0, height: 0 }, false);
              plots.setView(a, b);
            }
          },
        ],
        draw: [
          (u) => {
            this.drawCursors(u);
            this.lastDrawAt = performance.now();
            if (!this.firstDrawAt) this.firstDrawAt = this.lastDrawAt;
          },
        ],
      },
    };
  }

  // A panel's y range from its channels' values and bands, with a margin.
  autoRange(p) {
    let lo = Infinity, hi = -Infinity;
    for (const c of p.channels) {
      for (const run of [c, this.partner(c)])
        if (run && run.v && run.v.length) (lo = Math.min(lo, run.min)), (hi = Math.max(hi, run.max));
      for (const band of [...c.legend, ...c.zones])
        if (Number.isFinite(band.min) && Number.isFinite(band.max)) (lo = Math.min(lo, band.min)), (hi = Math.max(hi, band.max));
    }
    if (!(lo <= hi)) (lo = 0), (hi = 1);
    const pad = hi > lo ? (hi - lo) * 0.05 : Math.abs(lo) * 0.05 || 1;
    return [lo - pad, hi + pad];
  }

  buildPanel(p, width, height) {
    const plots = this;
    const box = document.createElement("div");
    box.className = "panel";
    box.dataset.panel = p.index;
    const head = document.createElement("div");
    head.className = "panel-head";
    const units = [...new Set(p.channels.map((c) => c.unit || "(no unit)"))];
    const title = document.createElement("span");
    title.className = "panel-title";
    title.textContent = `${p.index + 1}: ${units.join(", ")}`;
    head.append(title);
    for (const [act, text, hint] of [["y-in", "y +", "zoom the y-axis in"], ["y-out", "y \u2212", "zoom the y-axis out"], ["y-reset", "reset y", "the y-axis over all values"]]) {
      const button = document.createElement("button");
      button.type = "button";
      button.dataset.act = act;
      button.textContent = text;
      button.title = hint;
      button.addEventListener("click", () => (act === "y-reset" ? this.resetY(p) : this.zoomY(p, act === "y-in" ? 0.5 : 2)));
      head.append(button);
    }
    // Under the plot, right of its legend: nothing covers a curve or a cursor's flag.
    const foot = document.createElement("div");
    foot.className = "panel-foot";
    this.container.append(box);

    p.auto = this.autoRange(p);
    p.series = [];
    for (const c of p.channels) {
      p.series.push({ c, run: 0, source: c });
      const other = this.partner(c);
      if (other) p.series.push({ c, run: 1, source: other });
    }
    const opts = this.commonOptions(width, height);
    opts.series = [
      { label: "Time", value: (u) => { const t = plots.cursorTime(u); return t == null ? "\u2014" : formatTime(t, plots.timeFormat); } },
      ...p.series.map((s) => ({
        label: s.run ? `${nameOf(s.c)} (run 2)` : nameOf(s.c),
        scale: "y",
        stroke: colourOf(s.c),
        width: s.run ? 1.5 : 1.25,
        dash: s.run ? [6, 4] : undefined,
        spanGaps: true,
        points: { show: false },
        paths: s.c.legend.length ? uPlot.paths.stepped({ align: 1 }) : undefined,
        value: (u) => {
          const t = plots.cursorTime(u);
          return heldText(s.source, t == null ? null : t - (s.run ? plots.offset : 0));
        },
      })),
    ];
    opts.legend = {
      mount: (_u, table) => foot.append(table),
      // The marker is drawn as the curve is: a line, dashed for the comparison run.
      markers: { width: 3, dash: (u, i) => (u.series[i].dash ? "dashed" : "solid"), fill: () => "transparent" },
    };
    opts.scales.y = { auto: false, range: () => (p.yRange || p.auto).slice() };
    opts.axes = [
      this.timeAxis(false),
      {
        scale: "y",
        side: 3,
        size: AXIS_SIZE,
        label: units.join(", "),
        labelSize: 18,
        stroke: p.channels.length === 1 ? colourOf(p.channels[0]) : "#333",
        values: (u, splits) => splits.map(formatNumber),
      },
    ];
    for (const c of p.channels) if (c.legend.length) this.drawn.steps.push(c.id);
    opts.hooks.drawClear = [(u) => this.drawBands(u, p)];
    opts.hooks.draw.unshift((u) => this.drawBandLabels(u, p));
    const u = new uPlot(opts, this.data(p, width - AXIS_SIZE), box);
    foot.append(head);
    box.append(foot);
    p.u = u;
    this.interactions(u);
    // The wheel over the y-axis zooms it at the pointer.
    const yAxis = u.root.querySelectorAll(".u-axis")[1];
    if (yAxis)
      yAxis.addEventListener(
        "wheel",
        (e) => {
          e.preventDefault();
          const r = u.over.getBoundingClientRect();
          this.zoomY(p, e.deltaY > 0 ? 1.25 : 0.8, u.posToVal(e.clientY - r.top, "y"));
        },
        { passive: false },
      );
  }

  zoomY(p, k, centre) {
    const [lo, hi] = p.yRange || p.auto;
    const c = centre == null || !Number.isFinite(centre) ? (lo + hi) / 2 : centre;
    this.setY(p, [c - (c - lo) * k, c + (hi - c) * k]);
  }

  resetY(p) {
    this.setY(p, null);
  }

  setY(p, range) {
    p.yRange = range;
    const [min, max] = range || p.auto;
    if (p.u) p.u.setScale("y", { min, max });
  }

  buildLane(width) {
    const rows = (this.lanes = this.laneRows());
    const n = rows.length;
    const opts = this.commonOptions(width, n * LANE_HEIGHT + 8 + PADDING[0] + PADDING[2]);
    opts.cursor.y = false;
    opts.cursor.points = { show: false };
    opts.legend = { show: false };
    opts.scales.lane = { auto: false, range: () => [0, n] };
    opts.series = [{ label: "Time" }];
    const names = rows.map((r) => (r.run ? "run 2" : shorten(nameOf(r.c), 9)));
    opts.axes = [
      this.timeAxis(false),
      {
        scale: "lane",
        side: 3,
        size: AXIS_SIZE,
        // The panels' axes have a label: the same room here keeps the times aligned.
        label: " ",
        labelSize: 18,
        grid: { show: false },
        ticks: { show: false },
        splits: () => names.map((_, k) => n - k - 0.5),
        values: () => names,
      },
    ];
    opts.hooks.draw.unshift((u) => this.drawLanes(u));
    opts.hooks.setCursor = [(u) => this.showLaneReadout(u)];
    const box = document.createElement("div");
    box.className = "panel lane";
    this.container.append(box);
    const u = new uPlot(opts, [this.view.slice()], box);
    this.readout = document.createElement("div");
    this.readout.className = "lane-readout";
    box.appendChild(this.readout);
    this.interactions(u);
    return u;
  }

  cursorTime(u) {
    const left = u.cursor.left;
    return left == null || left < 0 ? null : u.posToVal(left, "x");
  }

  // Drag zooms (uPlot's selection), shift+drag or the middle button pans, the wheel zooms
  // at the pointer, a double click shows the whole run; a click sets cursor A, a shift-click
  // cursor B, and a cursor line is dragged where it is; ctrl+drag moves the comparison run.
  interactions(u) {
    const over = u.over;
    over.addEventListener("dblclick", () => {
      // The double click's two clicks do not move cursor A.
      if (this.clicks && performance.now() - this.clicks.at < 800) this.setCursor("a", this.clicks.before);
      this.setView(this.full[0], this.full[1]);
    });
    over.addEventListener(
      "wheel",
      (e) => {
        e.preventDefault();
        const [a, b] = this.view;
        const t = u.posToVal(e.offsetX, "x");
        const k = e.deltaY > 0 ? 1.25 : 0.8;
        this.setView(t - (t - a) * k, t + (b - t) * k);
      },
      { passive: false },
    );
    u.root.addEventListener(
      "mousedown",
      (e) => {
        if (!over.contains(e.target) || (e.button !== 0 && e.button !== 1)) return;
        const r = over.getBoundingClientRect();
        const x0 = e.clientX, y0 = e.clientY;
        const timeAt = (clientX) => u.posToVal(Math.min(Math.max(clientX - r.left, 0), r.width), "x");
        const [a, b] = this.view;
        const perPx = (b - a) / r.width;
        const grab = e.button === 0 && !e.ctrlKey && !e.shiftKey ? this.cursorNear(u, x0 - r.left) : null;
        // Moves are applied once a frame; the last one before the button is let go, at once.
        const track = (move, up) => {
          let frame = 0, pending = null;
          const onMove = (m) => {
            pending = m;
            if (!frame) frame = requestAnimationFrame(() => ((frame = 0), move(pending), (pending = null)));
          };
          const onUp = (m) => {
            cancelAnimationFrame(frame);
            if (frame && pending) move(pending);
            frame = 0;
            window.removeEventListener("mousemove", onMove);
            window.removeEventListener("mouseup", onUp);
            if (up) up(m, Math.abs(m.clientX - x0) < 3 && Math.abs(m.clientY - y0) < 3);
          };
          window.addEventListener("mousemove", onMove);
          window.addEventListener("mouseup", onUp);
        };
        const own = () => {
          e.stopPropagation();
          e.preventDefault();
        };
        if (grab) {
          own();
          track((m) => this.setCursor(grab, timeAt(m.clientX)));
        } else if (e.ctrlKey && this.compare && e.button === 0) {
          own();
          const start = this.offset;
          track((m) => this.setOffset(start + (m.clientX - x0) * perPx));
        } else if (e.shiftKey || e.button === 1) {
          own();
          track(
            (m) => {
              const d = -(m.clientX - x0) * perPx;
              this.setView(a + d, b + d);
            },
            (m, still) => still && e.shiftKey && this.setCursor("b", timeAt(x0)),
          );
        } else if (e.button === 0) {
          // uPlot draws the selection; a click that did not move sets cursor A.
          track(() => {}, (m, still) => {
            if (!still) return;
            const now = performance.now();
            if (!this.clicks || now - this.clicks.at > 800) this.clicks = { before: this.cursors.a, at: now };
            else this.clicks.at = now;
            this.setCursor("a", timeAt(x0));
          });
        }
      },
      true,
    );
  }

  cursorNear(u, x) {
    let best = null, distance = GRAB;
    for (const key of ["a", "b"]) {
      const t = this.cursors[key];
      if (t == null) continue;
      const d = Math.abs(u.valToPos(t, "x") - x);
      if (d <= distance) (best = key), (distance = d);
    }
    return best;
  }

  drawCursors(u) {
    const ctx = u.ctx;
    const px = uPlot.pxRatio;
    const { left, top, width, height } = u.bbox;
    ctx.save();
    ctx.font = `bold ${11 * px}px system-ui, sans-serif`;
    ctx.textBaseline = "top";
    ctx.textAlign = "left";
    for (const key of ["a", "b"]) {
      const t = this.cursors[key];
      if (t == null) continue;
      const x = Math.round(u.valToPos(t, "x", true)) + 0.5;
      if (x < left - 1 || x > left + width + 1) continue;
      ctx.strokeStyle = ctx.fillStyle = CURSOR_COLOURS[key];
      ctx.setLineDash([]);
      ctx.lineWidth = 1.5 * px;
      ctx.beginPath();
      ctx.moveTo(x, top);
      ctx.lineTo(x, top + height);
      ctx.stroke();
      ctx.fillRect(x, top, 14 * px, 14 * px);
      ctx.fillStyle = "#fff";
      ctx.fillText(key.toUpperCase(), x + 3 * px, top + 2 * px);
    }
    ctx.restore();
  }

  // The aligned table of the visible range, each series decimated to the plot's columns.
  data(p, columns) {
    const [a, b] = this.view;
    const tables = p.series.map((s) => {
      const c = s.source;
      if (!c.v || !c.t) return [new Float64Array(0), new Float64Array(0)];
      if (c.summary === undefined) c.summary = c.v.length > 1 << 16 ? summarise(c.v) : null;
      const shift = s.run ? this.offset : 0;
      const d = decimate(c.t, c.v, a - shift, b - shift, columns, c.summary);
      if (shift) for (let i = 0; i < d.x.length; i++) d.x[i] += shift;
      return [d.x, d.y];
    });
    p.decimated = tables;
    return tables.length === 1 ? tables[0] : uPlot.join(tables);
  }

  setView(a, b) {
    const [t0, t1] = this.full;
    const fullSpan = t1 - t0;
    let span = Math.max(b - a, fullSpan * 1e-9, 1e-6);
    if (!(span < fullSpan)) (a = t0), (span = fullSpan);
    a = Math.min(Math.max(a, t0), t1 - span);
    this.view = [a, a + span];
    const started = performance.now();
    for (const p of this.panels) {
      const u = p.u;
      if (!u) continue;
      const data = this.data(p, Math.round(u.bbox.width) || u.width);
      u.batch(() => u.setData(data));
    }
    for (const u of [this.lane, this.axis]) if (u) u.batch(() => u.setScale("x", { min: this.view[0], max: this.view[1] }));
    this.lastRedrawMs = performance.now() - started;
    if (this.onView) this.onView(this.view);
  }

  resize() {
    const width = Math.max(320, this.container.clientWidth);
    for (const u of this.charts) u.setSize({ width, height: u.height });
    this.setView(this.view[0], this.view[1]);
  }

  bands(p, u, each) {
    p.series.forEach((s, i) => {
      if (s.run || !u.series[i + 1].show) return;
      const colour = colourOf(s.c);
      s.c.legend.forEach((entry, k) => each(s.c, entry, "legend", k, colour));
      s.c.zones.forEach((zone, k) => each(s.c, zone, "zone", k, colour));
    });
  }

  bandRect(u, band) {
    if (!Number.isFinite(band.min) || !Number.isFinite(band.max)) return null;
    const { left, top, width, height } = u.bbox;
    const y0 = Math.max(top, u.valToPos(band.max, "y", true));
    const y1 = Math.min(top + height, u.valToPos(band.min, "y", true));
    return y1 > y0 ? { x: left, y: y0, w: width, h: y1 - y0 } : null;
  }

  drawBands(u, p) {
    const ctx = u.ctx;
    const px = uPlot.pxRatio;
    this.drawn.zones = this.drawn.zones.filter((z) => z.panel !== p.index);
    this.drawn.legends = this.drawn.legends.filter((z) => z.panel !== p.index);
    ctx.save();
    this.bands(p, u, (c, band, kind, k, colour) => {
      const r = this.bandRect(u, band);
      if (!r) return;
      // Zones stand out; legend intervals are every other one lightly shaded, with a
      // dotted line between them.
      ctx.fillStyle = kind === "zone" ? withAlpha(colour, 0.16) : `rgba(0,0,0,${k % 2 ? 0.012 : 0.045})`;
      ctx.fillRect(r.x, r.y, r.w, r.h);
      ctx.strokeStyle = withAlpha(colour, kind === "zone" ? 0.7 : 0.45);
      ctx.setLineDash(kind === "zone" ? [6 * px, 4 * px] : [2 * px, 3 * px]);
      ctx.lineWidth = px;
      ctx.strokeRect(r.x, r.y, r.w, r.h);
      ctx.setLineDash([]);
      // Positions in CSS pixels of the panel's canvas, for whoever inspects the page.
      const css = { panel: p.index, left: r.x / px, top: r.y / px, width: r.w / px, height: r.h / px };
      const entry = { channel: c.id, label: band.label, min: band.min, max: band.max, ...css };
      if (kind === "zone") this.drawn.zones.push({ id: band.id, ...entry });
      else this.drawn.legends.push(entry);
    });
    ctx.restore();
  }

  // A zone's label at its top left, inside the plot; a legend interval's right of the plot,
  // in the margin, where no curve is drawn (cut to the room there is).
  drawBandLabels(u, p) {
    const ctx = u.ctx;
    const px = uPlot.pxRatio;
    const { left, top, width, height } = u.bbox;
    const room = (MARGIN_RIGHT - 6) * px;
    ctx.save();
    ctx.font = `${11 * px}px system-ui, sans-serif`;
    ctx.textBaseline = "middle";
    ctx.textAlign = "left"; // the axes leave theirs
    this.drawn.bandLabels = this.drawn.bandLabels.filter((b) => b.panel !== p.index);
    this.bands(p, u, (c, band, kind, k, colour) => {
      const r = this.bandRect(u, band);
      if (!r || r.h < 9 * px) return;
      let text = shorten(kind === "zone" ? band.label || band.id : band.label, 48);
      if (kind === "zone") {
        ctx.save();
        ctx.beginPath();
        ctx.rect(left, top, width, height);
        ctx.clip();
        const w = ctx.measureText(text).width;
        const x = r.x + 6 * px, y = r.y + 9 * px;
        ctx.fillStyle = "rgba(255,255,255,0.8)";
        ctx.fillRect(x - 3 * px, y - 7 * px, w + 6 * px, 14 * px);
        ctx.fillStyle = colour;
        ctx.fillText(text, x, y);
        ctx.restore();
        return;
      }
      if (ctx.measureText(text).width > room) {
        const chars = Array.from(text.replace(/\u2026$/, ""));
        while (chars.length > 1 && ctx.measureText(chars.join("") + "\u2026").width > room) chars.pop();
        text = chars.join("") + "\u2026";
      }
      const x = left + width + 4 * px, y = r.y + r.h / 2;
      ctx.fillStyle = colour;
      ctx.fillText(text, x, y);
      this.drawn.bandLabels.push({ panel: p.index, channel: c.id, label: band.label, shown: text, left: x / px, width: ctx.measureText(text).width / px });
    });
    ctx.restore();
  }

  drawLanes(u) {
    const ctx = u.ctx;
    const px = uPlot.pxRatio;
    const [a, b] = this.view;
    const rows = this.lanes;
    const n = rows.length;
    const right = u.bbox.left + u.bbox.width;
    this.drawn.lanes = [];
    ctx.save();
    ctx.beginPath();
    ctx.rect(u.bbox.left, u.bbox.top, u.bbox.width, u.bbox.height);
    ctx.clip();
    ctx.font = `${12 * px}px system-ui, sans-serif`;
    ctx.textBaseline = "middle";
    ctx.textAlign = "left"; // the axes leave theirs
    rows.forEach(({ c: shown, run, source: c }, i) => {
      const y = u.valToPos(n - i - 0.5, "lane", true);
      const colour = colourOf(shown);
      const shift = run ? this.offset : 0;
      if (i % 2) {
        ctx.fillStyle = "rgba(0,0,0,0.035)";
        ctx.fillRect(u.bbox.left, y - (LANE_HEIGHT / 2) * px, u.bbox.width, LANE_HEIGHT * px);
      }
      const texts = [];
      this.drawn.lanes.push({ channel: shown.id, run: run + 1, texts });
      if (!c.t || !c.t.length) return;
      const lo = Math.max(0, lowerBound(c.t, a - shift) - 1);
      const hi = upperBound(c.t, b - shift);
      let lastTick = -Infinity, free = -Infinity;
      ctx.strokeStyle = colour;
      ctx.lineWidth = px;
      ctx.setLineDash(run ? [3 * px, 2 * px] : []);
      ctx.beginPath();
      for (let k = lo; k < hi; k++) {
        const x = u.valToPos(c.t[k] + shift, "x", true);
        if (x - lastTick >= px) {
          ctx.moveTo(x, y - 9 * px);
          ctx.lineTo(x, y + 9 * px);
          lastTick = x;
        }
        // A text is written where it has room; the one before the view shows at its left edge.
        const at = Math.max(x, u.bbox.left);
        if (at < free) continue;
        let text = shorten(c.texts[k], 40);
        let w = ctx.measureText(text).width;
        if (x < u.bbox.left && k + 1 < hi && u.valToPos(c.t[k + 1] + shift, "x", true) < at + w + 8 * px) continue;
        // At the right edge a text goes left of its mark, or is cut to the room there is.
        let left = at + 3 * px;
        const room = right - left;
        if (w > room && x - 3 * px - w >= free) left = x - 3 * px - w;
        else if (w > room) {
          if (room < 16 * px) continue;
          const chars = Array.from(text.replace(/\u2026$/, ""));
          while (chars.length > 1 && ctx.measureText(chars.join("") + "\u2026").width > room) chars.pop();
          text = chars.join("") + "\u2026";
          w = ctx.measureText(text).width;
        }
        ctx.fillStyle = colour;
        ctx.fillText(text, left, y);
        texts.push({ time: c.t[k], text: c.texts[k], shown: text });
        free = Math.max(at, left + w) + 10 * px;
      }
      ctx.stroke();
    });
    ctx.restore();
  }

  showLaneReadout(u) {
    if (!this.readout) return;
    const t = this.cursorTime(u);
    const parts = [];
    for (const { c: shown, run, source: c } of this.lanes) {
      let text = "\u2014";
      if (t != null && c.t && c.t.length) {
        const k = upperBound(c.t, t - (run ? this.offset : 0)) - 1;
        if (k >= 0) text = `${shorten(c.texts[k], 120)} (at ${formatNumber(c.t[k])})`;
      }
      parts.push(`${shorten(nameOf(shown), 40)}${run ? " (run 2)" : ""}: ${text}`);
    }
    this.readout.textContent = t == null ? "" : parts.join("   \u2502   ");
  }

  // Every chart drawn into one canvas, each under a line naming its channels.
  toCanvas() {
    const px = uPlot.pxRatio;
    const rows = this.charts.map((u, i) => ({ u, names: i < this.panels.length ? this.panels[i].series : u === this.lane ? this.lanes : null }));
    const strip = 20 * px, title = 24 * px;
    const stripOf = (r) => (r.names ? strip : 0); // the time axis names nothing
    const width = Math.max(...rows.map((r) => r.u.ctx.canvas.width), 1);
    const height = rows.reduce((h, r) => h + stripOf(r) + r.u.ctx.canvas.height, title);
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext("2d");
    ctx.fillStyle = "#fff";
    ctx.fillRect(0, 0, width, height);
    ctx.textBaseline = "middle";
    ctx.font = `600 ${13 * px}px system-ui, sans-serif`;
    ctx.fillStyle = "#1d2329";
    const [a, b] = this.view;
    ctx.fillText(`${this.log.name}   ${formatTime(a, this.timeFormat)} \u2013 ${formatTime(b, this.timeFormat)}`, (AXIS_SIZE + PADDING[3]) * px, title / 2);
    ctx.font = `${12 * px}px system-ui, sans-serif`;
    let y = title;
    for (const { u, names } of rows) {
      let x = (AXIS_SIZE + PADDING[3]) * px;
      for (const s of names || []) {
        const text = s.run ? `${nameOf(s.c)} (run 2, ${this.offset >= 0 ? "+" : ""}${this.offset})` : nameOf(s.c);
        ctx.fillStyle = colourOf(s.c);
        ctx.fillText(text, x, y + strip / 2);
        x += ctx.measureText(text).width + 16 * px;
      }
      const top = names ? strip : 0;
      ctx.drawImage(u.ctx.canvas, 0, y + top);
      y += top + u.ctx.canvas.height;
    }
    return canvas;
  }
}
