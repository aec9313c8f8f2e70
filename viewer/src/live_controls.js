// The live page's own controls: the bar that says the run's state, at the top of the page,
// and Follow (the window of time that follows the newest point) with Pause, above the plots.
import { COLOURS } from "./live_state.js";

const WINDOWS = [["10", "last 10 s"], ["60", "last 60 s"], ["600", "last 10 min"], ["all", "everything"]];

export function stateBar() {
  const bar = document.createElement("div");
  bar.id = "live-state";
  bar.setAttribute("role", "status");
  Object.assign(bar.style, { position: "sticky", top: "0", zIndex: "5", padding: "6px 12px", font: "14px system-ui, sans-serif", borderBottom: "1px solid #ccc" });
  document.querySelector("header.bar").after(bar);
  return {
    show(kind, text) {
      bar.textContent = text;
      bar.dataset.state = kind;
      bar.style.background = COLOURS[kind];
    },
    get kind() {
      return bar.dataset.state;
    },
    get text() {
      return bar.textContent;
    },
  };
}

// onPause(): Pause or Follow was pressed; onWindow(): another window was chosen.
export function followControls({ onPause, onWindow }) {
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
  pauseButton.addEventListener("click", onPause);
  windowSelect.addEventListener("change", onWindow);
  return {
    // Seconds, or "all".
    get window() {
      return windowSelect.value;
    },
    showPaused(paused) {
      pauseButton.textContent = paused ? "Follow" : "Pause";
      pauseButton.title = paused ? "follow the newest point again" : "stop following; points keep coming in";
    },
  };
}
