// A channel's colour follows from its place in the file alone, so that it keeps it whatever
// else is plotted and in whatever order (a bookmark reopens the same colours). Hues a golden
// angle apart: the channels next to each other in the file, and those a few, 5, 10 or 25 apart
// (one of each kind in a recorded pattern), stand apart.
const GOLDEN_ANGLE = 137.508;

export function colourAt(position) {
  const hue = (210 + position * GOLDEN_ANGLE) % 360;
  // Yellows and greens darker, so that every hue reads on white.
  const lightness = hue > 40 && hue < 190 ? 0.36 : 0.45;
  return hslHex(hue, 0.7, lightness - 0.06 * ((position * Math.SQRT2) % 1));
}

function hslHex(h, s, l) {
  const a = s * Math.min(l, 1 - l);
  const f = (n) => {
    const k = (n + h / 30) % 12;
    return Math.round(255 * (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return `#${[f(0), f(8), f(4)].map((x) => x.toString(16).padStart(2, "0")).join("")}`;
}

export function withAlpha(hex, alpha) {
  const n = parseInt(hex.slice(1), 16);
  return `rgba(${n >> 16},${(n >> 8) & 255},${n & 255},${alpha})`;
}
