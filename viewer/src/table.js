// The channel table, drawing only the rows in view (and a few around them), so that a log of
// tens of thousands of channels scrolls as lightly as one of five. Rows have one height.
import { colourOf } from "./plot.js";

export const ROW_HEIGHT = 28;
const SHOWN_ROWS = 14; // the table's height, in rows, when it has that many
const SPARE = 10; // rows drawn beyond each edge of the view

function cell(row, field, text, title) {
  const td = row.insertCell();
  td.dataset.field = field;
  td.textContent = text;
  if (title) td.title = title;
  return td;
}

function note(td, text) {
  const span = document.createElement("span");
  span.className = "note";
  span.textContent = ` ${text}`;
  td.append(span);
  td.title = text;
}

export class ChannelTable {
  // isShown(c) tells whether a channel is plotted; onToggle(c) adds or removes it.
  constructor(scroller, { isShown, onToggle }) {
    this.scroller = scroller;
    this.sizer = scroller.querySelector("#table-sizer");
    this.table = scroller.querySelector("#channels");
    this.body = this.table.tBodies[0];
    this.isShown = isShown;
    this.onToggle = onToggle;
    this.rows = [];
    this.highlight = 0;
    this.first = 0;
    this.count = 0;
    scroller.addEventListener("scroll", () => this.draw());
    this.body.addEventListener("click", (e) => {
      const tr = e.target.closest("tr");
      if (!tr || tr.dataset.row == null) return;
      this.highlight = Number(tr.dataset.row);
      this.onToggle(this.rows[this.highlight]);
    });
  }

  // The channels to list (those the finder lets through), in order.
  setRows(channels) {
    this.rows = channels;
    this.highlight = 0;
    this.scroller.style.height = `${(Math.min(SHOWN_ROWS, Math.max(1, channels.length)) + 1) * ROW_HEIGHT + 4}px`;
    this.sizer.style.height = `${channels.length * ROW_HEIGHT}px`;
    this.scroller.scrollTop = 0;
    this.draw(true);
  }

  // Moves the highlight by `by` rows and keeps it in view.
  step(by) {
    if (!this.rows.length) return;
    this.highlight = Math.min(this.rows.length - 1, Math.max(0, this.highlight + by));
    const top = this.highlight * ROW_HEIGHT, view = this.scroller.clientHeight - ROW_HEIGHT;
    if (top < this.scroller.scrollTop) this.scroller.scrollTop = top;
    else if (top + ROW_HEIGHT > this.scroller.scrollTop + view) this.scroller.scrollTop = top + ROW_HEIGHT - view;
    this.draw(true);
  }

  highlighted() {
    return this.rows[this.highlight] || null;
  }

  draw(force = false) {
    const top = this.scroller.scrollTop;
    const first = Math.max(0, Math.floor(top / ROW_HEIGHT) - SPARE);
    const count = Math.min(this.rows.length - first, Math.ceil(this.scroller.clientHeight / ROW_HEIGHT) + 2 * SPARE);
    if (!force && first === this.first && count === this.count) return;
    this.first = first;
    this.count = count;
    this.table.style.transform = `translateY(${first * ROW_HEIGHT}px)`;
    const body = document.createElement("tbody");
    for (let i = first; i < first + count; i++) this.row(body, this.rows[i], i);
    this.body.replaceChildren(...body.childNodes);
  }

  row(body, c, index) {
    const row = body.insertRow();
    row.dataset.channel = c.id;
    row.dataset.row = index;
    const shown = this.isShown(c);
    if (shown) row.classList.add("shown");
    if (index === this.highlight) row.classList.add("highlight");
    const show = row.insertCell();
    show.dataset.field = "show";
    const box = document.createElement("input");
    box.type = "checkbox";
    box.checked = shown;
    box.title = shown ? "remove this channel from the plot" : "add this channel to the plot";
    const swatch = document.createElement("span");
    swatch.className = "swatch";
    if (shown) swatch.style.setProperty("--colour", colourOf(c));
    show.append(box, swatch);
    cell(row, "id", c.id);
    cell(row, "mnemo", c.mnemo, c.mnemo);
    cell(row, "label", c.label, c.label.length > 30 ? `${c.label.slice(0, 2000)}${c.label.length > 2000 ? "\u2026" : ""}` : "");
    cell(row, "unit", c.unit);
    cell(row, "type", c.type);
    const points = cell(row, "points", c.points.toLocaleString("en-US"));
    if (c.notNumbers) note(points, `${c.notNumbers.toLocaleString("en-US")} not numbers, not drawn`);
    if (c.pendingText) note(points, `not finalised: the points are in ${c.pendingText}`);
    cell(row, "range", c.points ? `${c.tMin} \u2013 ${c.tMax}` : "\u2014");
    const numeric = c.type === "Float" && c.minText !== "";
    cell(row, "min", numeric ? c.minText.trim() : "\u2014");
    cell(row, "max", numeric ? c.maxText.trim() : "\u2014");
    const bands = [
      ...c.legend.map((e) => `${e.label}: ${e.minText} \u2026 ${e.maxText}`),
      ...c.zones.map((z) => `zone ${z.id} ${z.label}: ${z.minText} \u2026 ${z.maxText}`),
    ];
    const td = cell(row, "bands", "", bands.join("\n"));
    bands.forEach((text, k) => {
      const span = document.createElement("span");
      span.className = k < c.legend.length ? "legend" : "zone";
      span.textContent = text;
      td.append(span);
    });
  }
}
