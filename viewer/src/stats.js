// Figures of a channel over a time range, from every point in it (never the drawing): the
// range is found by binary search, and blocks of points keep their lowest, highest and sum
// so that a range of millions of points costs a few thousand reads.
import { BLOCK, lowerBound, summarise, upperBound } from "./decimate.js";

// Sums that keep what a plain sum rounds away (Neumaier), so that a mean over a long run is
// the mean of its points to the last digit or so.
class Sum {
  constructor() {
    this.s = 0;
    this.c = 0;
  }
  add(x) {
    const t = this.s + x;
    this.c += Math.abs(this.s) >= Math.abs(x) ? this.s - t + x : x - t + this.s;
    this.s = t;
  }
  get value() {
    return this.s + this.c;
  }
}

function blocksOf(channel) {
  if (!channel.blocks) {
    const v = channel.v;
    const { lows, highs } = channel.summary || summarise(v);
    const sums = new Float64Array(lows.length), corrections = new Float64Array(lows.length);
    for (let k = 0; k < lows.length; k++) {
      const sum = new Sum();
      for (let i = k * BLOCK; i < (k + 1) * BLOCK; i++) sum.add(v[i]);
      sums[k] = sum.s;
      corrections[k] = sum.c;
    }
    channel.blocks = { lows, highs, sums, corrections };
  }
  return channel.blocks;
}

// Index of the channel's point that holds at time x (the last at or before it), or -1; for a
// Float channel -1 too past its last point, where no line is drawn.
export function heldIndex(channel, x) {
  const t = channel.t;
  if (!t || x == null || (channel.v && t.length && x > t[t.length - 1])) return -1;
  return upperBound(t, x) - 1;
}

// {n, min, max, mean, lo, hi} over the points whose time is in [a, b] (either order);
// lo/hi index the points of the lowest and highest value (the first of equals).
export function rangeStats(channel, a, b) {
  if (a > b) [a, b] = [b, a];
  const t = channel.t, v = channel.v;
  const from = lowerBound(t, a), to = upperBound(t, b);
  const n = to - from;
  if (!v || n <= 0) return { n: Math.max(0, n), min: NaN, max: NaN, mean: NaN, lo: -1, hi: -1 };
  let lo = from, hi = from;
  const sum = new Sum();
  const scan = (s, e) => {
    for (let i = s; i < e; i++) {
      const x = v[i];
      if (x < v[lo]) lo = i;
      else if (x > v[hi]) hi = i;
      sum.add(x);
    }
  };
  const head = Math.ceil(from / BLOCK), tail = Math.floor(to / BLOCK);
  if (tail - head < 2) scan(from, to);
  else {
    const blocks = blocksOf(channel);
    scan(from, head * BLOCK);
    for (let k = head; k < tail; k++) {
      if (v[blocks.lows[k]] < v[lo]) lo = blocks.lows[k];
      if (v[blocks.highs[k]] > v[hi]) hi = blocks.highs[k];
      sum.add(blocks.sums[k]);
      sum.add(blocks.corrections[k]);
    }
    scan(tail * BLOCK, to);
  }
  return { n, min: v[lo], max: v[hi], mean: sum.value / n, lo, hi };
}
