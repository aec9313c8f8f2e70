// The view kept in the page's URL fragment, so that a link or a bookmark reopens it for a
// file of the same name: f=file, p=panels (ids, panels split by ";"), s=String channels,
// t=time format, v=view, a/b=cursors, o=offset of the comparison run.
const list = (ids) => ids.map(encodeURIComponent).join(",");
const unlist = (text) => (text ? text.split(",").map(decodeURIComponent) : []);
const number = (text) => (text != null && text !== "" && Number.isFinite(+text) ? +text : null);

export function writeFragment(v) {
  const parts = [`f=${encodeURIComponent(v.file)}`, `p=${v.panels.map(list).join(";")}`, `s=${list(v.strings)}`];
  if (v.time && v.time !== "raw") parts.push(`t=${v.time}`);
  if (v.view) parts.push(`v=${v.view.map((x) => +x.toPrecision(12)).join(",")}`);
  if (v.a != null) parts.push(`a=${+v.a.toPrecision(12)}`);
  if (v.b != null) parts.push(`b=${+v.b.toPrecision(12)}`);
  if (v.offset) parts.push(`o=${v.offset}`);
  return "#" + parts.join("&");
}

// null when the fragment holds no view.
export function readFragment(hash) {
  const fields = {};
  for (const part of hash.replace(/^#/, "").split("&")) {
    const at = part.indexOf("=");
    if (at > 0) fields[part.slice(0, at)] = part.slice(at + 1);
  }
  if (fields.f == null || fields.p == null) return null;
  try {
    const view = unlist(fields.v).map(Number);
    return {
      file: decodeURIComponent(fields.f),
      panels: fields.p.split(";").map(unlist).filter((p) => p.length),
      strings: unlist(fields.s),
      time: fields.t || "raw",
      view: view.length === 2 && view.every(Number.isFinite) && view[0] < view[1] ? view : null,
      a: number(fields.a),
      b: number(fields.b),
      offset: number(fields.o) || 0,
    };
  } catch {
    return null; // a malformed escape: the default view
  }
}
