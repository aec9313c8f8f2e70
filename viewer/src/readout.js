// The cursors' readout: A, B and Δt, then per plotted channel (and its comparison run) the
// value at A and at B, Δ, and the count, min, max and mean of every point in [A, B], with
// the legend interval and zones at each cursor.
import { formatNumber } from "./format.js";
import { legendLabel } from "./model.js";
import { CURSOR_COLOURS, colourOf, nameOf } from "./plot.js";
import { heldIndex, rangeStats } from "./stats.js";
import { formatTime } from "./timefmt.js";

const DASH = "\u2014";
const COLUMNS = [
  ["channel", "Channel"], ["panel", "Panel"], ["atA", "at A"], ["atB", "at B"], ["delta", "\u0394 (B \u2212 A)"],
  ["n", "Points in [A, B]"], ["min", "Min"], ["max", "Max"], ["mean", "Mean"], ["bandsA", "Interval, zone at A"], ["bandsB", "at B"],
];

// The legend label and the zones that hold value v.
function bandsAt(c, v) {
  if (!Number.isFinite(v)) return "";
  const names = [];
  const label = c.legend.length ? legendLabel(c, v) : null;
  if (label != null) names.push(label);
  for (const z of c.zones) if (v >= z.min && v <= z.max) names.push(`zone ${z.label || z.id}`);
  return names.join(" \u00b7 ");
}

// What a row says about channel c (of the run shifted by offset) for cursors a and b.
export function figures(c, a, b, offset) {
  const at = (t) => {
    const k = heldIndex(c, t == null ? null : t - offset);
    if (k < 0) return { text: DASH, value: NaN };
    return c.v ? { text: formatNumber(c.v[k]), value: c.v[k] } : { text: c.texts[k], value: NaN };
  };
  const A = at(a), B = at(b);
  const row = { atA: A.text, atB: B.text, delta: "", n: "", min: "", max: "", mean: "", bandsA: "", bandsB: "" };
  if (c.v) {
    row.bandsA = bandsAt(c, A.value);
    row.bandsB = bandsAt(c, B.value);
    if (Number.isFinite(A.value) && Number.isFinite(B.value)) row.delta = formatNumber(B.value - A.value);
  }
  if (a != null && b != null && c.t) {
    const s = rangeStats(c, a - offset, b - offset);
    row.n = s.n.toLocaleString("en-US");
    if (c.v && s.n) (row.min = formatNumber(s.min)), (row.max = formatNumber(s.max)), (row.mean = formatNumber(s.mean));
  }
  return row;
}

export class Readout {
  constructor(element, plots) {
    this.element = element;
    this.plots = plots;
  }

  render() {
    const plots = this.plots;
    const { a, b } = plots.cursors;
    const el = this.element;
    el.textContent = "";
    const head = document.createElement("div");
    head.className = "readout-head";
    const format = plots.timeFormat;
    const item = (field, label, text, colour) => {
      const span = document.createElement("span");
      span.dataset.field = field;
      span.innerHTML = "<b></b> <span></span>";
      span.firstChild.textContent = label;
      if (colour) span.firstChild.style.color = colour;
      span.lastChild.textContent = text;
      head.append(span);
    };
    item("a", "A", a == null ? DASH : formatTime(a, format), CURSOR_COLOURS.a);
    item("b", "B", b == null ? DASH : formatTime(b, format), CURSOR_COLOURS.b);
    item("dt", "\u0394t", a == null || b == null ? DASH : formatTime(b - a, format));
    if (plots.compare) item("offset", "run 2 offset", formatTime(plots.offset, format));
    if (a != null || b != null) {
      const clear = document.createElement("button");
      clear.type = "button";
      clear.id = "clear-cursors";
      clear.textContent = "clear A and B";
      clear.addEventListener("click", () => (plots.setCursor("a", null), plots.setCursor("b", null)));
      head.append(clear);
    }
    const hint = document.createElement("span");
    hint.className = "hint";
    hint.textContent = "click sets A \u00b7 shift-click sets B \u00b7 drag a cursor line to move it";
    head.append(hint);
    el.append(head);

    const table = document.createElement("table");
    table.id = "readout-table";
    const hr = table.createTHead().insertRow();
    for (const [, text] of COLUMNS) {
      const th = document.createElement("th");
      th.textContent = text;
      hr.append(th);
    }
    const body = table.createTBody();
    const rows = [];
    plots.panels.forEach((p, index) => {
      for (const s of p.series) rows.push({ ...s, panel: index });
    });
    for (const r of plots.laneRows()) rows.push({ ...r, panel: -1 });
    for (const s of rows) {
      const tr = body.insertRow();
      tr.dataset.channel = s.c.id;
      tr.dataset.run = s.run ? "2" : "1";
      const f = figures(s.source, a, b, s.run ? plots.offset : 0);
      for (const [field] of COLUMNS) {
        const td = tr.insertCell();
        td.dataset.field = field;
        if (field === "channel") {
          const swatch = document.createElement("span");
          swatch.className = s.run ? "swatch dashed" : "swatch";
          swatch.style.setProperty("--colour", colourOf(s.c));
          if (!s.run) {
            const remove = document.createElement("button");
            remove.type = "button";
            remove.className = "remove";
            remove.textContent = "\u00d7";
            remove.title = "remove this channel from the plot";
            remove.addEventListener("click", () => plots.toggle(s.c));
            td.append(remove);
          }
          td.append(swatch, `${nameOf(s.c)}${s.run ? " (run 2)" : ""}${s.c.unit ? ` [${s.c.unit}]` : ""}`);
          td.title = s.c.label;
        } else if (field === "panel") {
          if (s.panel >= 0 && !s.run) td.append(this.panelChooser(s.c, s.panel));
          else if (!s.run) td.textContent = "lane";
        } else td.textContent = f[field];
      }
    }
    if (!rows.length) {
      const tr = body.insertRow();
      const td = tr.insertCell();
      td.colSpan = COLUMNS.length;
      td.textContent = "No channel is plotted: find one below and press Enter.";
    }
    el.append(table);
  }

  panelChooser(c, current) {
    const select = document.createElement("select");
    select.title = "move this channel to another panel";
    const panels = this.plots.panels;
    panels.forEach((p, i) => select.add(new Option(`${i + 1}: ${[...new Set(p.channels.map((o) => o.unit || "(no unit)"))].join(", ")}`, String(i), false, i === current)));
    select.add(new Option("a new panel", String(panels.length)));
    select.addEventListener("change", () => this.plots.move(c, Number(select.value)));
    return select;
  }
}
