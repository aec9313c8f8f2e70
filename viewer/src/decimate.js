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

// Where each block of BLOCK points has its lowest and highest value (first of equals), so
// that a column of a long log is decided without reading every point in it.
export const BLOCK = 64;
export function summarise(v) {
  const blocks = Math.floor(v.length / BLOCK);
  const lows = new Uint32Array(blocks), highs = new Uint32Array(blocks);
  for (let k = 0; k < blocks; k++) {
    let low = k * BLOCK, high = low;
    for (let i = low + 1; i < (k + 1) * BLOCK; i++) {
      if (v[i] < v[low]) low = i;
      else if (v[i] > v[high]) high = i;
    }
    lows[k] = low;
    highs[k] = high;
  }
  return { lows, highs };
}

// The points of [a, b] to draw in `columns` pixel columns, plus the nearest point outside
// each end so that the line runs to the edges. Returns {x, y} (typed arrays). With the
// summary of v, the same points come from a look at each block instead of each point.
export function decimate(t, v, a, b, columns, summary = null) {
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
  const dense = summary !== null && hi - lo > 32 * columns;
  let low, high;
  // Lowest and highest of v[s..e) into low/high, which hold the extremes so far.
  const scan = (s, e) => {
    for (let k = s; k < e; k++) {
      if (v[k] < v[low]) low = k;
      else if (v[k] > v[high]) high = k;
    }
  };
  let i = lo;
  while (i < hi) {
    const column = Math.min(last, Math.floor((t[i] - a) * scale));
    const first = i;
    low = high = i;
    // The column ends before the first time at or past its right edge.
    const edge = column === last ? Infinity : a + (column + 1) / scale;
    let j;
    if (dense) {
      let l = i + 1, h = hi;
      while (l < h) {
        const mid = (l + h) >>> 1;
        if (t[mid] < edge) l = mid + 1;
        else h = mid;
      }
      j = l;
      const head = Math.ceil((i + 1) / BLOCK), tail = Math.floor(j / BLOCK);
      if (head >= tail) scan(i + 1, j);
      else {
        scan(i + 1, head * BLOCK);
        for (let k = head; k < tail; k++) {
          if (v[summary.lows[k]] < v[low]) low = summary.lows[k];
          if (v[summary.highs[k]] > v[high]) high = summary.highs[k];
        }
        scan(tail * BLOCK, j);
      }
    } else {
      j = i + 1;
      while (j < hi && t[j] < edge) j++;
      scan(i + 1, j);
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
