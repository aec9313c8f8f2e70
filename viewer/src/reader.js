// Reads a data-log file as a stream of text chunks through a conforming XML parser, handing
// the log to a sink as it goes (by default the page's model), so that a fault leaves what was
// read before it.
import { SaxesParser } from "saxes";
import { addPoint, finishChannel, newChannel, newLog } from "./model.js";
import { HIGHEST, LOWEST, tallyTime, tallyValue } from "./tally.js";

// A sink gets the log's header, each channel as it starts and ends, and each point. Its
// channels are those of the model: the fast path fills their times and values columns
// directly.
export const MODEL_SINK = { newLog, newChannel, addPoint, finishChannel };

export class LogError extends Error {
  constructor(message, line, column) {
    super(message);
    this.line = line;
    this.column = column;
  }
}

const UNSIGNED = /^\s*\d+\s*$/;
const BLANK = /^[ \t\r\n]*$/;
const ENTITY = /&(?:#[0-9]+|#x[0-9a-fA-F]+|[A-Za-z_:][-\w.:]*);/y;
const BARE_AMPERSAND = 'a bare "&" (a literal & is written &amp;)';

// The elements whose text is a field: "parent/child" -> where it goes; looked up by parent,
// then child, so that no name is built per element.
const FIELD_LIST = {
  "Header/LogName": (r, s) => (r.log.name = s),
  "Header/Type": (r, s) => (r.log.type = s),
  "Header/Duration": (r, s) => (r.log.duration = s),
  "ChannelHeader/Id": (r, s) => (r.channel.id = s),
  "ChannelHeader/Mnemo": (r, s) => (r.channel.mnemo = s),
  "ChannelHeader/Label": (r, s) => (r.channel.label = s),
  "ChannelHeader/Type": (r, s) => (r.channel.type = s),
  "ChannelHeader/Unit": (r, s) => (r.channel.unit = s),
  "DiscreteValue/Label": (r, s) => (r.entry.label = s),
  "DiscreteValue/MinVal": (r, s) => (r.entry.minText = s),
  "DiscreteValue/MaxVal": (r, s) => (r.entry.maxText = s),
  "SpecialZone/Id": (r, s) => (r.entry.id = s),
  "SpecialZone/Label": (r, s) => (r.entry.label = s),
  "SpecialZone/MinVal": (r, s) => (r.entry.minText = s),
  "SpecialZone/MaxVal": (r, s) => (r.entry.maxText = s),
};
const FIELDS = new Map();
for (const [path, set] of Object.entries(FIELD_LIST)) {
  const [parent, child] = path.split("/");
  if (!FIELDS.has(parent)) FIELDS.set(parent, new Map());
  FIELDS.get(parent).set(child, set);
}

export class LogReader {
  constructor(sink = MODEL_SINK) {
    this.sink = sink;
    this.log = sink.newLog();
    this.stack = [];
    this.channel = null;
    this.entry = null;
    this.field = null; // setter of the field being read
    this.text = "";
    this.sawRoot = false;
    this.saxesPoints = 0;
    const parser = (this.parser = new SaxesParser({ position: true }));
    parser.on("error", (e) => {
      if (this.suspect) throw this.bareAmpersand();
      // saxes prefixes its message with the position; the page says it in words.
      throw this.error(e.message.replace(/^\d+:\d+: /, ""));
    });
    // Where the last markup ended (-1: inside markup or text), so that the byte reader knows
    // when the parser stands between elements inside <Points>. A comment is left out: its
    // event comes before its closing ">".
    this.written = 0;
    this.markupEnd = -1;
    this.blankSinceMarkup = false;
    const ended = () => (this.markupEnd = parser.position);
    parser.on("opentag", (tag) => (this.open(tag), ended()));
    parser.on("closetag", () => (this.close(), ended()));
    parser.on("processinginstruction", ended);
    const text = (text) => {
      this.markupEnd = -1;
      if (this.field) this.text += text;
      else if (this.channel && this.stack[this.stack.length - 1] === "Points" && /\S/.test(text))
        this.channel.pendingText += text.trim();
    };
    parser.on("text", text);
    parser.on("cdata", (data) => (text(data), ended()));
  }

  // True where a <Point> line may be read without the parser: directly inside the <Points>
  // of a channel, after its last markup and nothing but blanks.
  betweenPoints() {
    return this.blankSinceMarkup && this.channel !== null && this.stack[this.stack.length - 1] === "Points";
  }

  // The parser counts the lines that the byte reader took past it, so that later faults
  // name their true line. Each of them ended with its newline: the next starts at column 0.
  skipLines(count) {
    this.parser.line += count;
    this.parser.column = 0;
  }

  error(message) {
    return new LogError(message, this.parser.line, this.parser.column);
  }

  open(tag) {
    const name = tag.name;
    const depth = this.stack.length;
    const parent = depth ? this.stack[depth - 1] : null;
    if (depth === 0) {
      if (name !== "ECUDataLogFile")
        throw this.error(`this is not a data-log file: its root element is <${name}>, not <ECUDataLogFile>`);
      this.sawRoot = true;
    }
    const channel = this.channel;
    if (name === "Point" && parent === "Points" && channel) {
      this.point(tag.attributes);
    } else if (name === "Channel" && depth === 1) {
      this.channel = this.sink.newChannel(this.parser.line, this.log);
      this.log.channels.push(this.channel);
    } else if (name === "DiscreteValue" && parent === "DiscreteLegend" && channel) {
      channel.legend.push((this.entry = { label: "", minText: "", maxText: "" }));
    } else if (name === "SpecialZone" && parent === "SpecialZones" && channel) {
      channel.zones.push((this.entry = { id: "", label: "", minText: "", maxText: "" }));
    } else if (parent !== null) {
      const children = FIELDS.get(parent);
      const field = children && children.get(name);
      const owner = parent === "Header" ? depth === 2 : parent === "ChannelHeader" ? channel : this.entry && channel;
      this.field = owner ? field : null;
      this.text = "";
    }
    this.stack.push(name);
  }

  close() {
    const name = this.stack.pop();
    if (this.field) {
      this.field(this, this.text);
      this.field = null;
    }
    if (name === "Channel" && this.stack.length === 1) {
      this.sink.finishChannel(this.channel, this.log);
      this.channel = null;
    }
  }

  // What the parser would make of the end of a channel's <Points> and <Channel> and the start
  // of the next one up to its <Points>, with only the five fields of its header.
  nextChannel(line, id, mnemo, label, type, unit) {
    this.close(); // </Points>
    this.close(); // </Channel>
    const c = (this.channel = this.sink.newChannel(line, this.log));
    this.log.channels.push(c);
    c.id = id;
    c.mnemo = mnemo;
    c.label = label;
    c.type = type;
    c.unit = unit;
    this.stack.push("Channel", "Points");
  }

  point(attributes) {
    const channel = this.channel;
    const time = attributes.Timestamp;
    const value = attributes.Value;
    if (time === undefined || value === undefined)
      throw this.error(`a <Point> without ${time === undefined ? "Timestamp" : "Value"}`);
    if (!UNSIGNED.test(time)) throw this.error(`the Timestamp "${time}" is not a whole number`);
    this.sink.addPoint(channel, +time, value);
    this.saxesPoints++;
  }

  // saxes reads an entity reference up to the next ";", so a bare "&" is only reported far
  // after it, or as a truncation. Each "&" that starts no reference is noted with its
  // position; the note is dropped once the parser is past it (it was in a comment), and
  // names the fault when the parser is still reading that reference.
  write(chunk) {
    if (!chunk) return;
    if (!this.suspect) this.noteBareAmpersand(chunk);
    const base = this.written;
    this.written += chunk.length;
    this.parser.write(chunk);
    if (this.suspect) {
      if (this.parser.entity === "") this.suspect = null;
      else if (this.parser.entity.length > 256) throw this.bareAmpersand();
    }
    if (this.markupEnd >= base) this.blankSinceMarkup = BLANK.test(chunk.slice(this.markupEnd - base));
    else if (this.blankSinceMarkup) this.blankSinceMarkup = this.markupEnd >= 0 && BLANK.test(chunk);
  }

  noteBareAmpersand(chunk) {
    let from = 0;
    if (this.pending) {
      // An "&" at the end of the last piece: this one tells what it starts.
      const text = this.pending.text + chunk.slice(0, 64);
      ENTITY.lastIndex = 0;
      if (ENTITY.test(text)) from = ENTITY.lastIndex - this.pending.text.length;
      else if (text.length < 64 && !/[\s<&;]/.test(text.slice(1))) return void (this.pending.text = text);
      else this.suspect = this.pending;
      this.pending = null;
      if (this.suspect) return;
    }
    const inside = (at, open, close) => chunk.lastIndexOf(open, at) > chunk.lastIndexOf(close, at);
    for (let at = chunk.indexOf("&", from); at !== -1; at = chunk.indexOf("&", at + 1)) {
      ENTITY.lastIndex = at;
      if (ENTITY.test(chunk) || inside(at, "<!--", "-->") || inside(at, "<![CDATA[", "]]>")) continue;
      const before = chunk.slice(0, at);
      const newlines = before.split("\n").length - 1;
      const column = newlines ? at - before.lastIndexOf("\n") : this.parser.column + at + 1;
      const where = { line: this.parser.line + newlines, column };
      // Too near the end to tell: the next piece decides.
      if (chunk.length - at < 64 && !/[\s<&;]/.test(chunk.slice(at + 1))) this.pending = { text: chunk.slice(at), ...where };
      else this.suspect = where;
      return;
    }
  }

  bareAmpersand() {
    const e = new LogError(BARE_AMPERSAND, this.suspect.line, this.suspect.column);
    e.final = true;
    return e;
  }

  // After the last chunk; throws if the document is not complete.
  end() {
    const open = this.stack.slice();
    try {
      this.parser.close();
    } catch (e) {
      if (e.final) throw e;
      if (e instanceof LogError && open.length)
        e.message = `the file ends before <${open[open.length - 1]}> is closed: it is truncated`;
      else if (e instanceof LogError && !this.sawRoot)
        e.message = "the file holds no XML element: it is empty or not a data-log file";
      throw e;
    } finally {
      this.stop();
    }
    this.log.complete = true;
  }

  // Whatever was read stays usable after a fault.
  stop() {
    if (this.channel) this.sink.finishChannel(this.channel, this.log);
  }
}

// A source is a Blob (a File) or the bytes themselves (a Uint8Array).
export const sizeOf = (source) => (source instanceof Uint8Array ? source.byteLength : source.size);

function streamOf(source) {
  if (!(source instanceof Uint8Array)) return source.stream();
  let at = 0;
  return new ReadableStream({
    pull(controller) {
      if (at >= source.length) return controller.close();
      controller.enqueue(source.subarray(at, (at += 1 << 20)));
    },
  });
}

// A Blob read into two buffers in turn, the next piece while the last is parsed: pieces that
// are each a new buffer (slices, or a plain stream) pile up to tens of megabytes before the
// collector runs. Where a stream cannot read into a given buffer, slices a few at a time.
const PIECE = 1 << 20;
const PIECES_AHEAD = 3;

function piecesOf(blob) {
  let reader = null;
  try {
    reader = blob.stream().getReader({ mode: "byob" });
  } catch {
    return slicesOf(blob);
  }
  // Resolves with the buffer and how much of it was filled (less only at the end).
  const fill = async (buffer) => {
    let n = 0;
    while (n < buffer.byteLength) {
      const { value, done } = await reader.read(new Uint8Array(buffer, n, buffer.byteLength - n));
      if (value) buffer = value.buffer;
      if (done) break;
      n += value.byteLength;
    }
    return { buffer, n };
  };
  const start = (buffer) => {
    const piece = fill(buffer);
    piece.catch(() => {}); // one that cancel() drops may fail unheard
    return piece;
  };
  let ahead = start(new ArrayBuffer(PIECE));
  let handedOut = null; // free again once the next piece is asked for
  return {
    async read() {
      const { buffer, n } = await ahead;
      if (!n) return { done: true, value: undefined };
      ahead = start(handedOut || new ArrayBuffer(PIECE));
      handedOut = buffer;
      return { done: false, value: new Uint8Array(buffer, 0, n) };
    },
    cancel() {
      return reader.cancel();
    },
  };
}

function slicesOf(blob) {
  const queue = [];
  let next = 0;
  const fill = () => {
    while (queue.length < PIECES_AHEAD && next < blob.size) {
      const piece = blob.slice(next, (next += PIECE)).arrayBuffer();
      piece.catch(() => {}); // a piece dropped by cancel() may fail unheard
      queue.push(piece);
    }
  };
  return {
    async read() {
      fill();
      if (!queue.length) return { done: true, value: undefined };
      const value = new Uint8Array(await queue.shift());
      fill();
      return { done: false, value };
    },
    cancel() {
      queue.length = 0;
      next = blob.size;
    },
  };
}

export async function isGzip(source) {
  const head = source instanceof Uint8Array ? source.subarray(0, 2) : new Uint8Array(await source.slice(0, 2).arrayBuffer());
  return head.length === 2 && head[0] === 0x1f && head[1] === 0x8b;
}

// The unpacked bytes of a gzip source; counted(n) learns of each n packed bytes read.
export function unpack(source, counted) {
  const count = new TransformStream({
    transform(chunk, controller) {
      counted(chunk.byteLength);
      controller.enqueue(chunk);
    },
  });
  return streamOf(source).pipeThrough(count).pipeThrough(new DecompressionStream("gzip"));
}

// Reads a source through a ByteReader, unpacking it first when it is gzip. Resolves
// with { log, error, stopped, counts }: on a fault, error is a LogError and log what was read
// before it; when stop() says so between chunks, reading ends there with what was read.
// onProgress(bytesDone, bytesTotal) counts the source's bytes (packed ones for gzip); pause() is
// awaited after each chunk. fed: a reader of the source's bytes fetched (and unpacked)
// elsewhere ({ read(), cancel(), packed: the source's bytes behind them }), with total the
// source's size and gzip whether it was unpacked. sink: as for ByteReader.
export async function readBlob(source, { onProgress, pause, stop, fast = true, fed = null, total = null, gzip = false, sink = MODEL_SINK } = {}) {
  const reader = new ByteReader({ fast, sink });
  if (!fed) (total = sizeOf(source)), (gzip = await isGzip(source));
  let done = 0;
  const bytes =
    fed ||
    (gzip ? unpack(source, (n) => (done += n)).getReader() : source instanceof Uint8Array ? streamOf(source).getReader() : piecesOf(source));
  let error = null;
  let stopped = false;
  let parseMs = 0; // in the reader itself, not waiting for bytes
  try {
    for (;;) {
      const { value, done: end } = await bytes.read();
      if (end) break;
      const started = performance.now();
      reader.write(value);
      parseMs += performance.now() - started;
      if (fed) done = fed.packed;
      else if (!gzip) done += value.byteLength;
      if (onProgress) onProgress(done, total);
      if (pause) await pause();
      if (stop && stop()) {
        stopped = true;
        break;
      }
    }
    if (!stopped) reader.end();
  } catch (e) {
    const parser = reader.reader.parser;
    error = e instanceof LogError ? e : new LogError(`the file could not be read${gzip ? " (gzip)" : ""}: ${String(e.message || e).replace(/\.$/, "")}`, parser.line, parser.column);
  }
  if (stopped || error) {
    reader.stop();
    Promise.resolve(bytes.cancel()).catch(() => {});
  }
  return { log: reader.log, error, stopped, counts: { ...reader.counts, bytes: done, total, gzip, parseMs } };
}

// A stream of the file's bytes through readBlob, in this thread: resolves with the log, or
// rejects with a LogError whose .log is what was read. onProgress(bytesRead).
export async function readBytes(stream, onProgress) {
  const bytes = stream.getReader();
  const fed = {
    packed: 0,
    async read() {
      const next = await bytes.read();
      if (!next.done) fed.packed += next.value.byteLength;
      return next;
    },
    cancel: () => bytes.cancel(),
  };
  const { log, error } = await readBlob(null, { fed, onProgress: onProgress && ((done) => onProgress(done)) });
  if (error) throw Object.assign(error, { log });
  return log;
}

// The point lines as the library writes them, `<Point Timestamp="123" Value="2.500000"/>`
// each on its own line, are read from the bytes without the parser: a file of ten million
// points is almost only such lines. Every other byte goes to the parser, which is also told
// how many lines it did not see, so that what it reports names its true line and column. A
// line is taken only where the parser stands between the elements of a channel's <Points>
// (not in a comment, CDATA or tag), and only when it needs nothing but the bytes: its value
// is plain ASCII without "&", "<", or a character that the parser would normalise.
const NL = 10, CR = 13, TAB = 9, SPACE = 32, QUOTE = 34, AMP = 38, LT = 60, SLASH = 47, GT = 62, MINUS = 45, DOT = 46;
const HEAD = [...'<Point Timestamp="'].map((c) => c.charCodeAt(0));
const MIDDLE = [...'" Value="'].map((c) => c.charCodeAt(0));
const POW10 = Array.from({ length: 23 }, (_, k) => 10 ** k);
const NOT_FAST = 0, INCOMPLETE = -1;
const LONGEST_KEPT = 1 << 16; // a longer unfinished line goes to the parser
const SAFE_MARGIN = 256; // longer than any line that run() takes

// From the end of one channel's points to the first point of the next, as the library writes
// it when the header holds its five fields and nothing more; a field is a text without markup
// or reference, or empty.
const BYTES = (text) => [...text].map((c) => c.charCodeAt(0));
const BOUNDARY = BYTES("\t\t</Points>\r\n\t</Channel>\r\n\t<Channel>\r\n\t\t<ChannelHeader>\r\n");
const HEADER_FIELDS = ["Id", "Mnemo", "Label", "Type", "Unit"].map((name) => ({
  open: BYTES(`\t\t\t<${name}`),
  close: BYTES(`</${name}>\r\n`),
}));
const HEADER_END = BYTES("\t\t</ChannelHeader>\r\n\t\t<Points>\r\n");
const BOUNDARY_LINES = 11;

function bytesAt(buf, at, bytes) {
  if (at + bytes.length > buf.length) return false;
  for (let k = 0; k < bytes.length; k++) if (buf[at + k] !== bytes[k]) return false;
  return true;
}

// The bytes' text, through one array of codes kept for it: a view of the bytes for each of the
// 10,000s of texts that a log of many channels has would be garbage the size of the file.
const codes = [];
function ascii(buf, from, to) {
  let s = "";
  for (let i = from; i < to; i += 8192) {
    const n = Math.min(to - i, 8192);
    codes.length = n;
    for (let k = 0; k < n; k++) codes[k] = buf[i + k];
    s += String.fromCharCode.apply(null, codes);
  }
  return s;
}

export class ByteReader {
  // fast: false gives every byte to the parser (the reference the fast path must equal).
  constructor({ fast = true, sink = MODEL_SINK } = {}) {
    this.reader = new LogReader(sink);
    this.addPoint = sink.addPoint;
    this.decoder = new TextDecoder(); // UTF-8; a bad sequence reads as U+FFFD, as in a stream
    this.fast = fast;
    this.rest = null; // the start of a line that may be a point line, until its end comes
    this.inParserLine = false; // the line under way already went to the parser
    this.skipped = 0; // lines taken since the parser last had bytes
    this.between = false; // the parser stands between points: the next point line may be taken
    this.fastPoints = 0;
    this.fastHeaders = 0; // channel headers read from the bytes
    this.dirty = []; // channels whose min or max text is still a range of the current bytes
  }

  get log() {
    return this.reader.log;
  }

  get counts() {
    return { fastPoints: this.fastPoints, parserPoints: this.reader.saxesPoints, fastHeaders: this.fastHeaders };
  }

  write(chunk) {
    if (!this.fast) return this.toParser(chunk, 0, chunk.length);
    let from = 0;
    if (this.rest) {
      // The line that the last chunk broke off, read on its own with its end.
      const nl = chunk.indexOf(NL);
      const end = nl < 0 ? chunk.length : nl + 1;
      const line = new Uint8Array(this.rest.length + end);
      line.set(this.rest);
      line.set(chunk.subarray(0, end), this.rest.length);
      this.rest = null;
      this.scan(line, 0);
      from = end;
    }
    if (from < chunk.length) this.scan(chunk, from);
  }

  scan(buf, from) {
    const n = buf.length;
    let pos = from;
    if (this.inParserLine) {
      const nl = buf.indexOf(NL, pos);
      if (nl < 0) return this.toParser(buf, pos, n);
      this.inParserLine = false;
      this.toParser(buf, pos, nl + 1);
      pos = nl + 1;
    }
    let batch = pos; // bytes from batch to pos are for the parser
    let channel = this.reader.channel;
    const safe = n - SAFE_MARGIN;
    while (pos < n) {
      if (this.between && batch === pos && buf[pos] === TAB && buf[pos + 2] === LT && buf[pos + 3] === SLASH) {
        const after = this.boundary(buf, pos);
        if (after !== pos) {
          pos = batch = after;
          channel = this.reader.channel;
          continue;
        }
      }
      if (this.between && batch === pos && pos < safe && channel.type === "Float") {
        const after = this.run(buf, pos, safe, channel);
        if (after !== pos) {
          pos = batch = after;
          continue;
        }
      }
      // One line from pos: blanks, then a point record or nothing, then CR LF or LF.
      let i = pos;
      let c = buf[i];
      while (c === SPACE || c === TAB) c = buf[++i];
      let kind = NOT_FAST, t = 0, vs = 0, ve = 0;
      line: {
        if (i >= n) {
          kind = INCOMPLETE;
          break line;
        }
        if (c === LT) {
          for (let k = 0; k < HEAD.length; k++, i++) {
            if (i >= n) {
              kind = INCOMPLETE;
              break line;
            }
            if (buf[i] !== HEAD[k]) break line;
          }
          const digits = i;
          for (c = buf[i] - 48; c >= 0 && c <= 9; c = buf[++i] - 48) t = t * 10 + c;
          if (i >= n) {
            kind = INCOMPLETE;
            break line;
          }
          if (i === digits || t > Number.MAX_SAFE_INTEGER) break line;
          for (let k = 0; k < MIDDLE.length; k++, i++) {
            if (i >= n) {
              kind = INCOMPLETE;
              break line;
            }
            if (buf[i] !== MIDDLE[k]) break line;
          }
          vs = i;
          for (c = buf[i]; c !== QUOTE; c = buf[++i]) {
            if (i >= n) {
              kind = INCOMPLETE;
              break line;
            }
            if (c < SPACE || c > 0x7f || c === LT || c === AMP) break line;
          }
          ve = i++;
          if (i < n && buf[i] !== SLASH) break line;
          if (i + 1 >= n) {
            kind = INCOMPLETE;
            break line;
          }
          if (buf[i + 1] !== GT) break line;
          i += 2;
          for (c = buf[i]; c === SPACE || c === TAB; c = buf[++i]);
        }
        if (c === CR) c = buf[++i];
        if (i >= n) kind = INCOMPLETE;
        else if (c === NL) kind = ve ? i + 1 : -2 - i; // -2 - i: a blank line ending at i
      }
      // Only a line without its end is incomplete; one with it that did not match is no point.
      if (kind === INCOMPLETE && buf.indexOf(NL, i) >= 0) kind = NOT_FAST;
      if (kind === NOT_FAST) {
        const nl = buf.indexOf(NL, i);
        if (nl < 0) {
          this.inParserLine = true;
          return this.toParser(buf, batch, n);
        }
        pos = nl + 1;
        continue;
      }
      if (kind === INCOMPLETE) {
        if (batch < pos) this.toParser(buf, batch, pos);
        if (n - pos > LONGEST_KEPT) {
          this.inParserLine = true;
          return this.toParser(buf, pos, n);
        }
        this.rest = buf.slice(pos);
        this.textsOf(buf);
        return;
      }
      const end = kind > 0 ? kind : -1 - kind;
      if (batch < pos) {
        this.toParser(buf, batch, pos);
        batch = pos;
        channel = this.reader.channel;
      }
      if (!this.between) {
        pos = end; // for the parser, with the lines before it
        continue;
      }
      if (kind > 0) this.take(channel, buf, t, vs, ve);
      this.skipped++;
      pos = batch = end;
    }
    if (batch < n) this.toParser(buf, batch, n);
    this.textsOf(buf);
  }

  // The common case at full speed: a run of point lines of a Float channel whose values are
  // plain decimals, with no bounds checks (a line is shorter than the margin before the end of
  // buf, or the run stops), the columns held in locals. Returns where the run stopped.
  run(buf, pos, safe, channel) {
    const times = channel.times, values = channel.values;
    let ta = times.array, tn = times.at, va = values.array, vn = values.at;
    let { lastTime, sorted } = channel;
    let count = 0;
    let lowFrom = -1, lowTo = -1, highFrom = -1, highTo = -1; // the texts of a new lowest, highest
    while (pos < safe) {
      let i = pos, c = buf[i];
      while ((c === TAB || c === SPACE) && i - pos < 64) c = buf[++i];
      if (!(c === LT && buf[i + 1] === 80 && buf[i + 2] === 111 && buf[i + 3] === 105 && buf[i + 4] === 110 && buf[i + 5] === 116 &&
          buf[i + 6] === 32 && buf[i + 7] === 84 && buf[i + 8] === 105 && buf[i + 9] === 109 && buf[i + 10] === 101 &&
          buf[i + 11] === 115 && buf[i + 12] === 116 && buf[i + 13] === 97 && buf[i + 14] === 109 && buf[i + 15] === 112 &&
          buf[i + 16] === 61 && buf[i + 17] === QUOTE)) break; // <Point Timestamp="
      i += 18;
      const digits = i;
      let t = 0;
      for (c = buf[i] - 48; c >= 0 && c <= 9 && i - digits < 15; c = buf[++i] - 48) t = t * 10 + c;
      if (i === digits || !(buf[i] === QUOTE && buf[i + 1] === SPACE && buf[i + 2] === 86 && buf[i + 3] === 97 &&
          buf[i + 4] === 108 && buf[i + 5] === 117 && buf[i + 6] === 101 && buf[i + 7] === 61 && buf[i + 8] === QUOTE)) break; // " Value="
      i += 9;
      const vs = i;
      const negative = buf[i] === MINUS;
      if (negative) i++;
      const whole = i;
      let m = 0, k = 0;
      for (c = buf[i] - 48; c >= 0 && c <= 9 && i - whole < 15; c = buf[++i] - 48) m = m * 10 + c;
      if (i === whole) break;
      if (buf[i] === DOT) {
        const point = ++i;
        for (c = buf[i] - 48; c >= 0 && c <= 9 && i - whole < 16; c = buf[++i] - 48) m = m * 10 + c;
        k = i - point;
      }
      const ve = i;
      if (!(buf[i] === QUOTE && buf[i + 1] === SLASH && buf[i + 2] === GT)) break; // also: more than 15 digits
      i += 3;
      while (((c = buf[i]) === SPACE || c === TAB) && i - pos < 200) i++;
      if (c === CR) c = buf[++i];
      if (c !== NL) break;
      const v = negative ? -(m / POW10[k]) : m / POW10[k];
      tallyTime(channel, t);
      const news = tallyValue(channel, v);
      if (news & LOWEST) (lowFrom = vs), (lowTo = ve);
      if (news & HIGHEST) (highFrom = vs), (highTo = ve);
      if (t < lastTime) sorted = false;
      lastTime = t;
      if (tn === ta.length) (times.at = tn), times.grow(), (ta = times.array), (tn = 0);
      ta[tn++] = t;
      if (vn === va.length) (values.at = vn), values.grow(), (va = values.array), (vn = 0);
      va[vn++] = v;
      count++;
      pos = i + 1;
    }
    if (!count) return pos;
    times.at = tn;
    values.at = vn;
    channel.lastTime = lastTime;
    channel.sorted = sorted;
    if (lowFrom >= 0) this.keepTexts(channel, LOWEST, lowFrom, lowTo);
    if (highFrom >= 0) this.keepTexts(channel, HIGHEST, highFrom, highTo);
    this.fastPoints += count;
    this.skipped += count;
    return pos;
  }

  // A channel's end and the next one's header read from the bytes (see BOUNDARY), all of it in
  // buf; returns where it ends, or pos where it is anything else.
  boundary(buf, pos) {
    if (!bytesAt(buf, pos, BOUNDARY)) return pos;
    let i = pos + BOUNDARY.length;
    const texts = [];
    for (const field of HEADER_FIELDS) {
      if (!bytesAt(buf, i, field.open)) return pos;
      i += field.open.length;
      if (buf[i] === SLASH && buf[i + 1] === GT && buf[i + 2] === CR && buf[i + 3] === NL) {
        texts.push("");
        i += 4;
        continue;
      }
      if (buf[i] !== GT) return pos;
      const from = ++i;
      for (let c = buf[i]; c !== LT; c = buf[++i]) if (!(c >= SPACE && c < 0x7f && c !== AMP && c !== GT) || i >= buf.length) return pos; // no "]]>" either
      if (!bytesAt(buf, i, field.close)) return pos;
      texts.push(ascii(buf, from, i));
      i += field.close.length;
    }
    if (!bytesAt(buf, i, HEADER_END)) return pos;
    this.textsOf(buf);
    const line = this.reader.parser.line + this.skipped + 2; // that of <Channel>
    this.reader.nextChannel(line, ...texts);
    this.skipped += BOUNDARY_LINES;
    this.fastHeaders++;
    return i + HEADER_END.length;
  }

  take(channel, buf, t, vs, ve) {
    this.fastPoints++;
    if (channel.type !== "Float") return this.addPoint(channel, t, ascii(buf, vs, ve));
    if (channel.textPending) this.textsOf(buf); // before addPoint may set a min or max text
    // "%f" and other plain decimals: the integer of all digits, divided by the power of ten
    // of the fraction, is exactly what the parser's text to number gives (both round once).
    let i = vs, m = 0, k = 0;
    const negative = buf[i] === MINUS;
    if (negative) i++;
    const digits = i;
    let c;
    for (c = buf[i] - 48; i < ve && c >= 0 && c <= 9; c = buf[++i] - 48) m = m * 10 + c;
    if (i < ve && buf[i] === DOT && i > digits) {
      const point = ++i;
      for (c = buf[i] - 48; i < ve && c >= 0 && c <= 9; c = buf[++i] - 48) m = m * 10 + c;
      k = i - point;
    }
    if (i !== ve || i === digits || m > Number.MAX_SAFE_INTEGER || k >= POW10.length) return this.addPoint(channel, t, ascii(buf, vs, ve));
    const v = negative ? -(m / POW10[k]) : m / POW10[k];
    tallyTime(channel, t);
    this.keepTexts(channel, tallyValue(channel, v), vs, ve);
    channel.values.push(v);
    if (t < channel.lastTime) channel.sorted = false;
    channel.lastTime = t;
    channel.times.push(t);
  }

  // Where the text of a new lowest or highest value stands in the bytes, read from them later.
  keepTexts(channel, news, from, to) {
    if (news & LOWEST) (channel.minFrom = from), (channel.minTo = to);
    if (news & HIGHEST) (channel.maxFrom = from), (channel.maxTo = to);
    if (news && !channel.textPending) this.dirty.push(channel), (channel.textPending = true);
  }

  // The min and max texts that are still ranges of buf, while buf is at hand.
  textsOf(buf) {
    for (const c of this.dirty) {
      if (c.minFrom >= 0) c.minText = ascii(buf, c.minFrom, c.minTo);
      if (c.maxFrom >= 0) c.maxText = ascii(buf, c.maxFrom, c.maxTo);
      c.minFrom = c.maxFrom = -1;
      c.textPending = false;
    }
    this.dirty.length = 0;
  }

  toParser(buf, from, to) {
    this.textsOf(buf);
    if (this.skipped) this.reader.skipLines(this.skipped), (this.skipped = 0);
    this.reader.write(this.decoder.decode(buf.subarray(from, to), { stream: true }));
    this.between = this.reader.betweenPoints();
  }

  end() {
    if (this.rest) {
      const rest = this.rest;
      this.rest = null;
      this.toParser(rest, 0, rest.length);
    }
    if (this.skipped) this.reader.skipLines(this.skipped), (this.skipped = 0);
    this.reader.write(this.decoder.decode());
    this.reader.end();
  }

  stop() {
    this.reader.stop();
  }
}
