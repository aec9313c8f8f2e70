// The live page's drawing, once a frame: the page is built for the log when it has a name or
// a channel; channels declared later join the plots as a file's would; the time axis follows
// the newest point over the chosen window unless the user paused; the y ranges grow with the
// values.
import { MAX_DEFAULT } from "./plot.js";
import { TIME_FORMATS } from "./timefmt.js";

const $ = (id) => document.getElementById(id);

// The view that follows the newest point, in the time format's unit (raw as ms).
function followView(plots, window) {
  const [t0, t1] = plots.full;
  if (window === "all") return [t0, t1];
  const perSecond = TIME_FORMATS[plots.timeFormat].perSecond || 1000;
  return [t1 - Number(window) * perSecond, t1];
}

export class LiveView {
  // hooks: as startLive's; hadView: the address kept a view of the user's; onUserView(): the
  // user zoomed or panned (the page's own moves are not told).
  constructor(hooks, hadView, onUserView) {
    this.hooks = hooks;
    this.hadView = hadView;
    this.onUserView = onUserView;
    this.page = null; // the page's state once built: {plots, table, readout}
    this.lastSet = null; // the view the page set last
    this.setting = false;
  }

  get shown() {
    return this.page !== null;
  }

  show(live, name) {
    this.page = this.hooks.show(live.log, name);
    live.takeAdded(); // the page was built with them
    const plots = this.page.plots;
    if (!this.hadView) {
      plots.timeFormat = "ms-s";
      $("time-format").value = "ms-s";
      plots.build();
    }
    const onView = plots.onView;
    plots.onView = (view) => {
      const last = this.lastSet;
      if (!this.setting && last && (Math.abs(view[0] - last[0]) > 1e-9 || Math.abs(view[1] - last[1]) > 1e-9)) this.onUserView();
      if (onView) onView(view);
    };
  }

  // window: seconds or "all", followed unless paused.
  draw(live, paused, window) {
    const plots = this.page.plots;
    this.addChannels(live.takeAdded());
    live.refreshViews();
    showHeader(live.log);
    plots.full = plots.span();
    if (paused) this.setView(plots.view[0], plots.view[1]);
    else this.setView(...followView(plots, window));
    this.fitValues();
    if (this.page.readout) this.page.readout.render();
    if (this.page.table) this.page.table.draw(true);
  }

  // Each new channel is plotted while its kind has fewer than a file's page shows at first.
  addChannels(added) {
    if (!added.length) return;
    const plots = this.page.plots;
    let floats = plots.panels.reduce((n, p) => n + p.channels.length, 0);
    let strings = plots.strings.length;
    for (const c of added) {
      if (c.type === "Float" ? floats++ < MAX_DEFAULT : strings++ < MAX_DEFAULT) plots.toggle(c);
    }
    this.hooks.filter();
  }

  setView(a, b) {
    const plots = this.page.plots;
    this.setting = true;
    try {
      plots.setView(a, b);
    } finally {
      this.setting = false;
    }
    this.lastSet = plots.view.slice();
  }

  // A panel's own range stays as the user set it.
  fitValues() {
    for (const p of this.page.plots.panels) {
      if (p.yRange || !p.u) continue;
      p.auto = this.page.plots.autoRange(p);
      const y = p.u.scales.y;
      if (y.min !== p.auto[0] || y.max !== p.auto[1]) p.u.setScale("y", { min: p.auto[0], max: p.auto[1] });
    }
  }
}

function showHeader(log) {
  $("log-name").textContent = log.name;
  $("log-duration").textContent = log.duration;
  $("log-channels").textContent = log.channels.length.toLocaleString("en-US");
  $("log-points").textContent = log.channels.reduce((n, c) => n + c.points, 0).toLocaleString("en-US");
}
