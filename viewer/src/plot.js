// The plots: Float channels on one time axis with one y-axis per unit, zones and legends as
// bands, String channels as an event lane below, all sharing cursor, zoom and pan.
import uPlot from "uplot";
import { decimate, lowerBound, summarise, upperBound } from "./decimate.js";
import { legendLabel } from "./model.js";

export const COLOURS = ["#1f6fb4", "#d62728", "#2a9d2a", "#9467bd", "#e07b00", "#17a3b8", "#8c564b", "#d6479f", "#6b6b6b", "#a3a31a"];
const AXIS_SIZE = 70; // every y-axis the same width, so that the lane lines up with the plot
const PADDING = [12, 16, 0, 16];
const LANE_HEIGHT = 30;
const SYNC = "qxl";

export function colourOf(index) {
  return COLOURS[index % COLOURS.length];
}

// Numbers as a person reads them: at most 7 significant digits, no exponent for usual sizes.
export function formatNumber(v) {
  if (!Number.isFinite(v)) return String(v);
  const a = Math.abs(v);
  if (a !== 0 && (a >= 1e9 || a < 1e-5)) return v.toExponential(4);
  return String(Number(v.toPrecision(7)));
}

// At most max characters on one line (cut between characters, not inside an emoji).
function shorten(text, max) {
  const chars = Array.from(text.slice(0, 2 * max + 2).replace(/\s+/g, " "));
  return chars.length > max || text.length > 2 * max + 2 ? chars.slice(0, max - 1).join("") + "\u2026" : chars.join("");
}

function withAlpha(hex, alpha) {
  const n = parseInt(hex.slice(1), 16);
  return `rgba(${n >> 16},${(n >> 8) & 255},${n & 255},${alpha})`;
}

export class Plots {
  // channels: the log's channels with an index (for the colour) and a shown flag.
  constructor(container, log) {
    this.container = container;
    this.log = log;
    this.main = null;
    this.lane = null;
    this.drawn = { zones: [], legends: [], lanes: [] };
    this.lastRedrawMs = 0;
    this.firstDrawAt = 0;
    let t0 = Infinity, t1 = -Infinity;
    for (const c of log.channels)
      if (c.points) (t0 = Math.min(t0, c.tMin)), (t1 = Math.max(t1, c.tMax));
    if (!(t0 <= t1)) (t0 = 0), (t1 = 1);
    if (t0 === t1) (t0 -= 1), (t1 += 1);
    this.full = [t0, t1];
    this.view = [t0, t1];
  }

  // (Re)builds the charts for the channels whose `shown` is set, keeping the view.
  build() {
    this.destroy();
    const shown = this.log.channels.filter((c) => c.shown);
    this.floats = shown.filter((c) => c.type === "Float");
    this.strings = shown.filter((c) => c.type !== "Float");
    const width = Math.max(320, this.container.clientWidth);
    this.units = [];
    for (const c of this.floats) {
      let unit = this.units.find((u) => u.name === c.unit);
      if (!unit) this.units.push((unit = { name: c.unit, key: `y${this.units.length}`, channels: [] }));
      unit.channels.push(c);
      c.scaleKey = unit.key;
    }
    // Axes alternate left and right; the lane copies the layout so that times line up.
    const sides = this.units.map((_, i) => (i % 2 === 0 ? 3 : 1));
    if (!sides.length) sides.push(3);
    if (this.floats.length) this.main = this.buildMain(width, sides);
    if (this.strings.length) this.lane = this.buildLane(width, sides);
    this.setView(this.view[0], this.view[1]);
  }

  destroy() {
    if (this.main) this.main.destroy();
    if (this.lane) this.lane.destroy();
    this.main = this.lane = null;
    this.container.textContent = "";
  }

  interactions(u) {
    const over = u.over;
    over.addEventListener("dblclick", () => this.setView(this.full[0], this.full[1]));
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
    // Shift+drag (or the middle button) pans; caught before the chart starts a selection.
    u.root.addEventListener(
      "mousedown",
      (e) => {
        if (!(e.shiftKey || e.button === 1) || !over.contains(e.target)) return;
        e.stopPropagation();
        e.preventDefault();
        const x0 = e.clientX;
        const [a, b] = this.view;
        const perPx = (b - a) / over.clientWidth;
        let frame = 0;
        const move = (m) => {
          cancelAnimationFrame(frame);
          frame = requestAnimationFrame(() => {
            const d = -(m.clientX - x0) * perPx;
            this.setView(a + d, b + d);
          });
        };
        const up = () => {
          window.removeEventListener("mousemove", move);
          window.removeEventListener("mouseup", up);
        };
        window.addEventListener("mousemove", move);
        window.addEventListener("mouseup", up);
      },
      true,
    );
  }

  cursorTime(u) {
    const left = u.cursor.left;
    return left == null || left < 0 ? null : u.posToVal(left, "x");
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
      },
    };
  }

  buildMain(width, sides) {
    const plots = this;
    const opts = this.commonOptions(width, Math.max(260, Math.min(520, Math.round(window.innerHeight * 0.5))));
    opts.series = [
      {
        label: "Time",
        value: (u) => {
          const t = plots.cursorTime(u);
          return t == null ? "\u2014" : formatNumber(Math.round(t));
        },
      },
      ...this.floats.map((c) => ({
        label: c.mnemo || `#${c.id}`,
        scale: c.scaleKey,
        stroke: colourOf(c.index),
        width: 1.25,
        spanGaps: true,
        points: { show: false },
        value: (u) => plots.heldValue(c, plots.cursorTime(u)),
      })),
    ];
    for (const unit of this.units) {
      let lo = Infinity, hi = -Infinity;
      for (const c of unit.channels) {
        if (c.v && c.v.length) (lo = Math.min(lo, c.min)), (hi = Math.max(hi, c.max));
        for (const band of [...c.legend, ...c.zones])
          if (Number.isFinite(band.min) && Number.isFinite(band.max))
            (lo = Math.min(lo, band.min)), (hi = Math.max(hi, band.max));
      }
      if (!(lo <= hi)) (lo = 0), (hi = 1);
      const pad = hi > lo ? (hi - lo) * 0.05 : Math.abs(lo) * 0.05 || 1;
      unit.range = [lo - pad, hi + pad];
      opts.scales[unit.key] = { auto: false, range: () => unit.range.slice() };
    }
    opts.axes = [
      { scale: "x", label: "Timestamp", labelSize: 20, size: 44, space: 90, values: (u, splits) => splits.map(formatNumber) },
      ...this.units.map((unit, i) => ({
        scale: unit.key,
        side: sides[i],
        size: AXIS_SIZE,
        label: unit.name || "(no unit)",
        labelSize: 18,
        stroke: unit.channels.length === 1 ? colourOf(unit.channels[0].index) : "#333",
        grid: { show: i === 0 },
        values: (u, splits) => splits.map(formatNumber),
      })),
    ];
    opts.hooks.drawClear = [(u) => this.drawBands(u)];
    opts.hooks.draw = [
      (u) => {
        this.drawBandLabels(u);
        if (!this.firstDrawAt && u.data[0].length) this.firstDrawAt = performance.now();
      },
    ];
    const u = new uPlot(opts, this.data(width - this.units.length * AXIS_SIZE), this.container);
    this.interactions(u);
    return u;
  }

  buildLane(width, sides) {
    const n = this.strings.length;
    const xAxis = 44 + (this.main ? 0 : 20);
    const opts = this.commonOptions(width, n * LANE_HEIGHT + xAxis + PADDING[0] + PADDING[2]);
    opts.cursor.y = false;
    opts.cursor.points = { show: false };
    opts.legend = { show: false };
    opts.scales.lane = { auto: false, range: () => [0, n] };
    opts.series = [{ label: "Time" }];
    const names = this.strings.map((c) => shorten(c.mnemo || `#${c.id}`, 9));
    opts.axes = [
      { scale: "x", size: 44, space: 90, label: this.main ? "" : "Timestamp", labelSize: this.main ? 0 : 20, values: (u, s) => s.map(formatNumber) },
      ...sides.map((side, i) => ({
        scale: "lane",
        side,
        size: AXIS_SIZE,
        // The plot's axes have a label: the same room here keeps the times aligned.
        label: " ",
        labelSize: 18,
        grid: { show: false },
        ticks: { show: false },
        splits: () => (i === 0 ? names.map((_, k) => n - k - 0.5) : []),
        values: () => (i === 0 ? names : []),
      })),
    ];
    opts.hooks.draw = [
      (u) => {
        this.drawLanes(u);
        if (!this.firstDrawAt) this.firstDrawAt = performance.now();
      },
    ];
    opts.hooks.setCursor = [(u) => this.showLaneReadout(u)];
    const u = new uPlot(opts, [this.view.slice()], this.container);
    this.readout = document.createElement("div");
    this.readout.className = "lane-readout";
    this.container.appendChild(this.readout);
    this.interactions(u);
    return u;
  }

  // The aligned table of the visible range, each channel decimated to the plot's columns.
  data(columns) {
    const [a, b] = this.view;
    const tables = this.floats.map((c) => {
      if (c.summary === undefined) c.summary = c.v.length > 1 << 16 ? summarise(c.v) : null;
      const d = decimate(c.t, c.v, a, b, columns, c.summary);
      return [d.x, d.y];
    });
    this.decimated = tables;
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
    if (this.main) {
      const u = this.main;
      const data = this.data(Math.round(u.bbox.width) || u.width);
      u.batch(() => u.setData(data));
    }
    if (this.lane) this.lane.batch(() => this.lane.setScale("x", { min: this.view[0], max: this.view[1] }));
    this.lastRedrawMs = performance.now() - started;
    if (this.onView) this.onView(this.view);
  }

  resize() {
    const width = Math.max(320, this.container.clientWidth);
    for (const u of [this.main, this.lane]) if (u) u.setSize({ width, height: u.height });
    this.setView(this.view[0], this.view[1]);
  }

  // The channel's value at time t (the last point at or before it), with its legend label.
  heldValue(c, t) {
    if (t == null || !c.t || !c.t.length) return "\u2014";
    const k = upperBound(c.t, t) - 1;
    if (k < 0) return "\u2014";
    const v = c.v[k];
    const label = c.legend.length ? legendLabel(c, v) : null;
    return label == null ? formatNumber(v) : `${formatNumber(v)} \u00b7 ${label}`;
  }

  bands(u, each) {
    this.floats.forEach((c, i) => {
      if (!u.series[i + 1].show) return;
      const colour = colourOf(c.index);
      c.legend.forEach((entry, k) => each(c, entry, "legend", k, colour));
      c.zones.forEach((zone, k) => each(c, zone, "zone", k, colour));
    });
  }

  bandRect(u, c, band) {
    if (!Number.isFinite(band.min) || !Number.isFinite(band.max)) return null;
    const { left, top, width, height } = u.bbox;
    const y0 = Math.max(top, u.valToPos(band.max, c.scaleKey, true));
    const y1 = Math.min(top + height, u.valToPos(band.min, c.scaleKey, true));
    return y1 > y0 ? { x: left, y: y0, w: width, h: y1 - y0 } : null;
  }

  drawBands(u) {
    const ctx = u.ctx;
    this.drawn.zones = [];
    this.drawn.legends = [];
    ctx.save();
    this.bands(u, (c, band, kind, k, colour) => {
      const r = this.bandRect(u, c, band);
      if (!r) return;
      // Zones stand out; legend intervals are every other one lightly shaded, with a
      // dotted line between them.
      ctx.fillStyle = kind === "zone" ? withAlpha(colour, 0.16) : `rgba(0,0,0,${k % 2 ? 0.012 : 0.045})`;
      ctx.fillRect(r.x, r.y, r.w, r.h);
      ctx.strokeStyle = withAlpha(colour, kind === "zone" ? 0.7 : 0.45);
      ctx.setLineDash(kind === "zone" ? [6 * uPlot.pxRatio, 4 * uPlot.pxRatio] : [2 * uPlot.pxRatio, 3 * uPlot.pxRatio]);
      ctx.lineWidth = uPlot.pxRatio;
      ctx.strokeRect(r.x, r.y, r.w, r.h);
      ctx.setLineDash([]);
      // Positions in CSS pixels of the canvas, for whoever inspects the page.
      const css = { left: r.x / uPlot.pxRatio, top: r.y / uPlot.pxRatio, width: r.w / uPlot.pxRatio, height: r.h / uPlot.pxRatio };
      const entry = { channel: c.id, label: band.label, min: band.min, max: band.max, ...css };
      if (kind === "zone") this.drawn.zones.push({ id: band.id, ...entry });
      else this.drawn.legends.push(entry);
    });
    ctx.restore();
  }

  drawBandLabels(u) {
    const ctx = u.ctx;
    const px = uPlot.pxRatio;
    ctx.save();
    ctx.beginPath();
    ctx.rect(u.bbox.left, u.bbox.top, u.bbox.width, u.bbox.height);
    ctx.clip();
    ctx.font = `${11 * px}px system-ui, sans-serif`;
    ctx.textBaseline = "middle";
    ctx.textAlign = "left"; // the axes leave theirs
    this.bands(u, (c, band, kind, k, colour) => {
      const r = this.bandRect(u, c, band);
      if (!r || r.h < 9 * px) return;
      const text = shorten(kind === "zone" ? band.label || band.id : band.label, 48);
      const w = ctx.measureText(text).width;
      const x = kind === "zone" ? r.x + 6 * px : r.x + r.w - w - 6 * px;
      const y = kind === "zone" ? r.y + 9 * px : r.y + r.h / 2;
      ctx.fillStyle = "rgba(255,255,255,0.8)";
      ctx.fillRect(x - 3 * px, y - 7 * px, w + 6 * px, 14 * px);
      ctx.fillStyle = colour;
      ctx.fillText(text, x, y);
    });
    ctx.restore();
  }

  drawLanes(u) {
    const ctx = u.ctx;
    const px = uPlot.pxRatio;
    const [a, b] = this.view;
    const n = this.strings.length;
    const right = u.bbox.left + u.bbox.width;
    this.drawn.lanes = [];
    ctx.save();
    ctx.beginPath();
    ctx.rect(u.bbox.left, u.bbox.top, u.bbox.width, u.bbox.height);
    ctx.clip();
    ctx.font = `${12 * px}px system-ui, sans-serif`;
    ctx.textBaseline = "middle";
    ctx.textAlign = "left"; // the axes leave theirs
    this.strings.forEach((c, i) => {
      const y = u.valToPos(n - i - 0.5, "lane", true);
      const colour = colourOf(c.index);
      if (i % 2) {
        ctx.fillStyle = "rgba(0,0,0,0.035)";
        ctx.fillRect(u.bbox.left, y - (LANE_HEIGHT / 2) * px, u.bbox.width, LANE_HEIGHT * px);
      }
      const texts = [];
      this.drawn.lanes.push({ channel: c.id, texts });
      if (!c.t || !c.t.length) return;
      const lo = Math.max(0, lowerBound(c.t, a) - 1);
      const hi = upperBound(c.t, b);
      let lastTick = -Infinity, free = -Infinity;
      ctx.strokeStyle = colour;
      ctx.lineWidth = px;
      ctx.beginPath();
      for (let k = lo; k < hi; k++) {
        const x = u.valToPos(c.t[k], "x", true);
        if (x - lastTick >= px) {
          ctx.moveTo(x, y - 9 * px);
          ctx.lineTo(x, y + 9 * px);
          lastTick = x;
        }
        // A text is written where it has room; the one before the view shows at its left edge.
        const at = Math.max(x, u.bbox.left);
        if (at < free) continue;
        let shown = shorten(c.texts[k], 40);
        let w = ctx.measureText(shown).width;
        if (x < u.bbox.left && k + 1 < hi && u.valToPos(c.t[k + 1], "x", true) < at + w + 8 * px) continue;
        // At the right edge a text goes left of its mark, or is cut to the room there is.
        let left = at + 3 * px;
        const room = right - left;
        if (w > room && x - 3 * px - w >= free) left = x - 3 * px - w;
        else if (w > room) {
          if (room < 16 * px) continue;
          const chars = Array.from(shown.replace(/\u2026$/, ""));
          while (chars.length > 1 && ctx.measureText(chars.join("") + "\u2026").width > room) chars.pop();
          shown = chars.join("") + "\u2026";
          w = ctx.measureText(shown).width;
        }
        ctx.fillStyle = colour;
        ctx.fillText(shown, left, y);
        texts.push({ time: c.t[k], text: c.texts[k], shown });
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
    for (const c of this.strings) {
      let text = "\u2014";
      if (t != null && c.t && c.t.length) {
        const k = upperBound(c.t, t) - 1;
        if (k >= 0) text = `${shorten(c.texts[k], 120)} (at ${formatNumber(c.t[k])})`;
      }
      parts.push(`${shorten(c.mnemo || `#${c.id}`, 40)}: ${text}`);
    }
    this.readout.textContent = t == null ? "" : parts.join("   \u2502   ");
  }
}
