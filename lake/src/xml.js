// The bytes the library writes for a log, from its parts: a run is extracted with these, and at
// ingest the same bytes are hashed to tell whether the file can be given back byte for byte.
const EOL = "\r\n";
const TEXT = { "&": "&amp;", "<": "&lt;", ">": "&gt;", "\r": "&#13;", "\n": EOL };
const ATTRIBUTE = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "\r": "&#13;", "\t": "&#9;", "\n": "&#10;" };
// Characters XML 1.0 cannot carry are written as U+FFFD, as the library does.
const BAD_SOURCE = "[\\u0000-\\u0008\\u000b\\u000c\\u000e-\\u001f\\ufffe\\uffff]|[\\ud800-\\udbff](?![\\udc00-\\udfff])|(?<![\\ud800-\\udbff])[\\udc00-\\udfff]";
const BAD = new RegExp(BAD_SOURCE, "g");
const HAS_BAD = new RegExp(BAD_SOURCE);

export function escapeText(s) {
  if (!/[&<>\r\n]/.test(s) && !HAS_BAD.test(s)) return s;
  return s.replace(BAD, "\ufffd").replace(/[&<>\r\n]/g, (c) => TEXT[c]);
}

export function escapeAttribute(s) {
  if (!/[&<>"\r\t\n]/.test(s) && !HAS_BAD.test(s)) return s;
  return s.replace(BAD, "\ufffd").replace(/[&<>"\r\t\n]/g, (c) => ATTRIBUTE[c]);
}
const text = escapeText;
const attribute = escapeAttribute;

const leaf = (tabs, name, value) =>
  `${"\t".repeat(tabs)}<${name}${value === "" ? "/>" : `>${text(value)}</${name}>`}${EOL}`;

export function headerXml(log) {
  return `\t<Header>${EOL}${leaf(2, "LogName", log.name)}${leaf(2, "Type", log.type)}${leaf(2, "Duration", log.duration)}\t</Header>${EOL}`;
}

export function channelStartXml(c) {
  let s = `\t<Channel>${EOL}\t\t<ChannelHeader>${EOL}`;
  s += leaf(3, "Id", c.id) + leaf(3, "Mnemo", c.mnemo) + leaf(3, "Label", c.label) + leaf(3, "Type", c.type) + leaf(3, "Unit", c.unit);
  if (c.legend.length) {
    s += `\t\t\t<DiscreteLegend>${EOL}`;
    for (const e of c.legend)
      s += `\t\t\t\t<DiscreteValue>${EOL}${leaf(5, "Label", e.label)}${leaf(5, "MinVal", e.minText)}${leaf(5, "MaxVal", e.maxText)}\t\t\t\t</DiscreteValue>${EOL}`;
    s += `\t\t\t</DiscreteLegend>${EOL}`;
  }
  if (c.zones.length) {
    s += `\t\t\t<SpecialZones>${EOL}`;
    for (const e of c.zones)
      s += `\t\t\t\t<SpecialZone>${EOL}${leaf(5, "Id", e.id)}${leaf(5, "Label", e.label)}${leaf(5, "MinVal", e.minText)}${leaf(5, "MaxVal", e.maxText)}\t\t\t\t</SpecialZone>${EOL}`;
    s += `\t\t\t</SpecialZones>${EOL}`;
  }
  return s + `\t\t</ChannelHeader>${EOL}\t\t<Points>${EOL}`;
}

export const CHANNEL_END = `\t\t</Points>${EOL}\t</Channel>${EOL}`;
export const LOG_END = "</ECUDataLogFile>";

// One point line: text is the file's text where the value alone does not give it back.
export const pointXml = (t, v, text) =>
  `\t\t\t<Point Timestamp="${t}" Value="${text === null || text === undefined ? v.toFixed(6) : attribute(text)}"/>${EOL}`;

// The text of a Float point as the library writes a number ("%f"), or null where there is none.
export const fixed = (v) => (Number.isFinite(v) && Math.abs(v) < 1e21 ? v.toFixed(6) : null);
