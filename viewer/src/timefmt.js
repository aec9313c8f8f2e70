// How the time axis reads the timestamps. The file format gives them no unit, so the user
// says what they are: raw numbers, or ms or µs shown as seconds or as h:mm:ss.
import { formatNumber } from "./format.js";

export const TIME_FORMATS = {
  raw: { name: "raw timestamps", perSecond: 0, clock: false },
  "ms-s": { name: "ms, in seconds", perSecond: 1e3, clock: false },
  "ms-hms": { name: "ms, in h:mm:ss", perSecond: 1e3, clock: true },
  "us-s": { name: "\u00b5s, in seconds", perSecond: 1e6, clock: false },
  "us-hms": { name: "\u00b5s, in h:mm:ss", perSecond: 1e6, clock: true },
};

export function timeFormat(key) {
  return TIME_FORMATS[key] ? key : "raw";
}

export function axisLabel(key) {
  const f = TIME_FORMATS[timeFormat(key)];
  return !f.perSecond ? "Timestamp" : f.clock ? "Time (h:mm:ss)" : "Time (s)";
}

// Decimal places that tell apart times `step` raw units apart.
function places(step, perSecond) {
  if (!(step > 0)) return Math.round(Math.log10(perSecond));
  return Math.min(Math.round(Math.log10(perSecond)), Math.max(0, Math.ceil(-Math.log10(step / perSecond) - 1e-9)));
}

// t in raw units as the format shows it; step: the smallest difference that must show.
export function formatTime(t, key, step = 1) {
  const f = TIME_FORMATS[timeFormat(key)];
  if (!Number.isFinite(t)) return String(t);
  if (!f.perSecond) return formatNumber(t);
  const digits = places(step, f.perSecond);
  const sign = t < 0 ? "-" : "";
  const s = Math.abs(t) / f.perSecond;
  if (!f.clock) return `${sign}${s.toFixed(digits)} s`;
  const scale = 10 ** digits;
  const whole = Math.round(s * scale) / scale; // rounded first, so that 59.9996 gives 1:00
  const h = Math.floor(whole / 3600), m = Math.floor((whole % 3600) / 60);
  const sec = (whole - h * 3600 - m * 60).toFixed(digits).padStart(digits ? digits + 3 : 2, "0");
  return `${sign}${h}:${String(m).padStart(2, "0")}:${sec}`;
}

// Tick spacings in raw units that read well in the format (uPlot's axis `incrs`).
export function tickSteps(key) {
  const f = TIME_FORMATS[timeFormat(key)];
  const steps = [];
  for (let e = -6; e <= 15; e++) for (const m of [1, 2, 5]) steps.push(m * 10 ** e);
  if (!f.clock) return steps.map((s) => +s.toPrecision(12));
  const seconds = [1e-6, 2e-6, 5e-6, 1e-5, 2e-5, 5e-5, 1e-4, 2e-4, 5e-4, 1e-3, 2e-3, 5e-3, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5,
    1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400];
  for (let d = 2; d < 1e7; d *= 2) seconds.push(86400 * d);
  return seconds.map((s) => +(s * f.perSecond).toPrecision(12)).filter((s) => s >= 1);
}
