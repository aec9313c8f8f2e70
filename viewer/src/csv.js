// The CSV that `quorxmllog record` reads back into the same channels and points: a time
// column, then one typed column per channel (MNEMO[unit]:Float or :String, with \ [ ] :
// escaped); one row per time, an empty cell where a channel has no point then, and a
// further row of the same time where a channel has two points at one time.
import { SaxesParser } from "saxes";

export function headerCell(channel) {
  const escape = (s) => s.replace(/[\\[\]:]/g, "\\$&");
  const name = escape(channel.mnemo) + (channel.unit ? `[${escape(channel.unit)}]` : "");
  return name + (channel.type === "Float" ? ":Float" : ":String");
}

function quoted(cell) {
  return /[",\r\n]/.test(cell) || cell.startsWith(" ") ? `"${cell.replace(/"/g, '""')}"` : cell;
}

// columns: [{channel, times, texts}], each in time order. Returns the CSV text; a point
// whose text is empty is left out (an empty cell records no point), and counted in
// columns.lost.
export function buildCsv(columns) {
  columns.lost = 0;
  const lines = [["time", ...columns.map((c) => headerCell(c.channel))].map(quoted).join(",")];
  const at = columns.map(() => 0);
  const width = columns.length;
  for (;;) {
    let time = Infinity;
    for (let k = 0; k < width; k++) if (at[k] < columns[k].times.length) time = Math.min(time, columns[k].times[at[k]]);
    if (time === Infinity) break;
    const row = new Array(width + 1).fill("");
    row[0] = String(time);
    for (let k = 0; k < width; k++) {
      const c = columns[k];
      if (at[k] < c.times.length && c.times[at[k]] === time) {
        const text = c.texts[at[k]++];
        if (text === "") columns.lost++;
        row[k + 1] = quoted(text);
      }
    }
    lines.push(row.join(","));
  }
  return lines.join("\n") + "\n";
}

// The points' texts as the file holds them (the page keeps only their numbers), for the
// channels of `wanted` (id -> [a, b]) with a time in [a, b]; read again from the file.
// Resolves with id -> {times, texts} in time order (points of equal time in file order).
export async function pointTexts(stream, wanted, onProgress) {
  const found = new Map();
  const parser = new SaxesParser();
  const stack = [];
  let id = null, inId = false, idText = "", range = null, points = null;
  parser.on("opentag", (tag) => {
    const parent = stack[stack.length - 1];
    stack.push(tag.name);
    if (tag.name === "Channel" && stack.length === 2) (id = null), (range = null), (points = null);
    else if (tag.name === "Id" && parent === "ChannelHeader" && stack.length === 4) (inId = true), (idText = "");
    else if (tag.name === "Point" && parent === "Points" && range) {
      const t = Number(tag.attributes.Timestamp);
      if (t >= range[0] && t <= range[1]) points.push([t, tag.attributes.Value]);
    }
  });
  parser.on("text", (text) => inId && (idText += text));
  parser.on("closetag", (tag) => {
    stack.pop();
    if (tag.name === "Id" && inId) {
      inId = false;
      id = idText;
      if (wanted.has(id) && !found.has(id)) (range = wanted.get(id)), found.set(id, (points = []));
    }
  });
  const reader = stream.pipeThrough(new TextDecoderStream()).getReader();
  let bytes = 0;
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      parser.write(value);
      bytes += value.length;
      if (onProgress) onProgress(bytes);
    }
  } catch {
    // A file that breaks off gives the points before the fault, as the page shows them.
    reader.cancel().catch(() => {});
  }
  const result = new Map();
  for (const [key, list] of found) {
    list.sort((p, q) => p[0] - q[0]); // stable: equal times keep the file's order
    result.set(key, { times: list.map((p) => p[0]), texts: list.map((p) => p[1]) });
  }
  return result;
}
