// The tables' columns, in portable types only (no unsigned integers, no nanosecond times).
export const BAND = "STRUCT(label VARCHAR, min_text VARCHAR, max_text VARCHAR, min DOUBLE, max DOUBLE)";
export const ZONE = "STRUCT(id VARCHAR, label VARCHAR, min_text VARCHAR, max_text VARCHAR, min DOUBLE, max DOUBLE)";
export const COLUMNS = {
  points: "run VARCHAR, ingest VARCHAR, channel INTEGER, mnemonic VARCHAR, time BIGINT, value DOUBLE, text VARCHAR, seq INTEGER",
  channels:
    `run VARCHAR, ingest VARCHAR, channel INTEGER, id VARCHAR, mnemonic VARCHAR, label VARCHAR, type VARCHAR, unit VARCHAR, ` +
    `legend ${BAND}[], zones ${ZONE}[], points BIGINT, not_numbers BIGINT, first_time BIGINT, last_time BIGINT, ` +
    `min_time BIGINT, max_time BIGINT, min DOUBLE, max DOUBLE, min_text VARCHAR, max_text VARCHAR, time_ordered BOOLEAN`,
  runs:
    "run VARCHAR, ingest VARCHAR, hash VARCHAR, source VARCHAR, source_size BIGINT, xml_size BIGINT, gzip BOOLEAN, " +
    "log_name VARCHAR, log_type VARCHAR, duration VARCHAR, channels INTEGER, points BIGINT, ingested_at TIMESTAMP, " +
    "reproducible BOOLEAN, prefix VARCHAR, suffix VARCHAR",
};
export const FIXED_RUN_COLUMNS = new Set(["day", ...COLUMNS.runs.split(", ").map((c) => c.split(" ")[0])]);

// "a INTEGER, b STRUCT(x VARCHAR, y DOUBLE)[]" -> [["a", "INTEGER"], ["b", "STRUCT(...)[]"]]
export function splitColumns(list) {
  const out = [];
  let depth = 0, from = 0;
  for (let i = 0; i <= list.length; i++) {
    const c = list[i];
    if (c === "(") depth++;
    else if (c === ")") depth--;
    else if ((c === "," && depth === 0) || i === list.length) {
      const part = list.slice(from, i).trim();
      const space = part.indexOf(" ");
      out.push([part.slice(0, space), part.slice(space + 1)]);
      from = i + 1;
    }
  }
  return out;
}
