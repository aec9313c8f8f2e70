// Min/max decimation: per pixel column of the visible range, the first, lowest, highest and
// last point, so that the drawn line has every spike and every step of the full data.

// First index whose time is >= x (t sorted ascending).
export function lowerBound(t, x) {
  let lo = 0, hi = t.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (t[mid] < x) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// First index whose time is > x.
export function upperBound(t, x) {
  let lo = 0, hi = t.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (t[mid] <= x) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The points of [a, b] to draw in `columns` pixel columns, plus the nearest point outside
// each end so that the line runs to the edges. Returns {x, y} (typed arrays).
export function decimate(t, v, a, b, columns) {
  const lo = lowerBound(t, a);
  const hi = upperBound(t, b);
  const from = lo > 0 ? lo - 1 : 0;
  const to = hi < t.length ? hi + 1 : hi;
  columns = Math.max(1, Math.floor(columns));
  const raw = to - from <= 4 * columns + 2 || !(b > a);
  const size = raw ? to - from : 4 * columns + 2;
  const x = new Float64Array(size);
  const y = new Float64Array(size);
  let n = 0;
  // Equal times would merge in the aligned table of the plot: they are pulled apart by a
  // millionth of a column, which draws as the vertical stroke they are.
  const nudge = (b > a ? b - a : 1) / columns / 1e6;
  const emit = (i) => {
    let xi = t[i];
    if (n > 0 && xi <= x[n - 1]) xi = x[n - 1] + nudge;
    x[n] = xi;
    y[n++] = v[i];
  };
  if (raw) {
    for (let i = from; i < to; i++) emit(i);
    return { x, y };
  }
  if (from < lo) emit(from);
  const scale = columns / (b - a);
  const last = columns - 1;
  let i = lo;
  while (i < hi) {
    const column = Math.min(last, Math.floor((t[i] - a) * scale));
    const first = i;
    let low = i, high = i;
    let j = i + 1;
    for (; j < hi && Math.min(last, Math.floor((t[j] - a) * scale)) === column; j++) {
      const value = v[j];
      if (value < v[low]) low = j;
      else if (value > v[high]) high = j;
    }
    const end = j - 1;
    emit(first);
    const m1 = low < high ? low : high;
    const m2 = low < high ? high : low;
    if (m1 !== first) emit(m1);
    if (m2 !== m1 && m2 !== first) emit(m2);
    if (end !== m2 && end !== first) emit(end);
    i = j;
  }
  if (hi < to) emit(hi);
  return { x: x.subarray(0, n), y: y.subarray(0, n) };
}
