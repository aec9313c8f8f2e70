// Numbers as a person reads them: at most 7 significant digits, no exponent for usual sizes.
export function formatNumber(v) {
  if (!Number.isFinite(v)) return String(v);
  const a = Math.abs(v);
  if (a !== 0 && (a >= 1e9 || a < 1e-5)) return v.toExponential(4);
  return String(Number(v.toPrecision(7)));
}
