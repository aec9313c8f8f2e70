// A channel's figures over all its points, as the channel table shows them: how many, the
// first and last time, the lowest and highest value with the texts that gave them, and the
// Float points whose value is no number. Every reader of points keeps them here (the file's
// parser and its fast paths, the live page), so that each counts a point alike.

// A Float point's value is a decimal number in the file; anything else (the library takes
// any text through AddFloatStr) is counted but not drawn.
export const NUMBER = /^\s*[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?\s*$/;

// The figures of a channel without points; spread into a channel where it is made.
export function emptyTally() {
  return {
    points: 0, // every <Point>, drawn or not
    tMin: Infinity, tMax: -Infinity,
    min: Infinity, max: -Infinity, minText: "", maxText: "",
    notNumbers: 0, // Float points whose value is not a number
  };
}

// A point at time t, of either type.
export function tallyTime(channel, t) {
  channel.points++;
  if (t < channel.tMin) channel.tMin = t;
  if (t > channel.tMax) channel.tMax = t;
}

// What tallyValue says of a value: the channel's new lowest, highest, or both (its first).
export const LOWEST = 1;
export const HIGHEST = 2;

// A Float point's number, once tallyTime has counted the point. The caller keeps the text
// of a new lowest or highest (the byte reader keeps where it stands until it needs it).
export function tallyValue(channel, v) {
  let news = 0;
  if (v < channel.min) (channel.min = v), (news = LOWEST);
  if (v > channel.max) (channel.max = v), (news |= HIGHEST);
  return news;
}

// A Float point given as the text of its value: its number, or NaN where the text is none
// (counted, not drawn).
export function tallyFloat(channel, t, text) {
  tallyTime(channel, t);
  if (!NUMBER.test(text)) {
    channel.notNumbers++;
    return NaN;
  }
  const v = +text;
  const news = tallyValue(channel, v);
  if (news & LOWEST) channel.minText = text;
  if (news & HIGHEST) channel.maxText = text;
  return v;
}
