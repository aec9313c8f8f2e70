// Reads a data-log file as a stream of text chunks through a conforming XML parser, building
// the model as it goes, so that a fault leaves what was read before it.
import { SaxesParser } from "saxes";
import { NUMBER, finishChannel, newChannel, newLog } from "./model.js";

export class LogError extends Error {
  constructor(message, line, column) {
    super(message);
    this.line = line;
    this.column = column;
  }
}

const UNSIGNED = /^\s*\d+\s*$/;
const ENTITY = /&(?:#[0-9]+|#x[0-9a-fA-F]+|[A-Za-z_:][-\w.:]*);/y;
const BARE_AMPERSAND = 'a bare "&" (a literal & is written &amp;)';

// The elements whose text is a field: "parent/child" -> where it goes.
const FIELDS = {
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

export class LogReader {
  constructor() {
    this.log = newLog();
    this.stack = [];
    this.channel = null;
    this.entry = null;
    this.field = null; // setter of the field being read
    this.text = "";
    this.sawRoot = false;
    const parser = (this.parser = new SaxesParser({ position: true }));
    parser.on("error", (e) => {
      if (this.suspect) throw this.bareAmpersand();
      // saxes prefixes its message with the position; the page says it in words.
      throw this.error(e.message.replace(/^\d+:\d+: /, ""));
    });
    parser.on("opentag", (tag) => this.open(tag));
    parser.on("closetag", () => this.close());
    const text = (text) => {
      if (this.field) this.text += text;
      else if (this.channel && this.stack[this.stack.length - 1] === "Points" && /\S/.test(text))
        this.channel.pendingText += text.trim();
    };
    parser.on("text", text);
    parser.on("cdata", text);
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
      this.channel = newChannel(this.parser.line);
      this.log.channels.push(this.channel);
    } else if (name === "DiscreteValue" && parent === "DiscreteLegend" && channel) {
      channel.legend.push((this.entry = { label: "", minText: "", maxText: "" }));
    } else if (name === "SpecialZone" && parent === "SpecialZones" && channel) {
      channel.zones.push((this.entry = { id: "", label: "", minText: "", maxText: "" }));
    } else if (parent !== null) {
      const field = FIELDS[`${parent}/${name}`];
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
      finishChannel(this.channel);
      this.channel = null;
    }
  }

  point(attributes) {
    const channel = this.channel;
    const time = attributes.Timestamp;
    const value = attributes.Value;
    if (time === undefined || value === undefined)
      throw this.error(`a <Point> without ${time === undefined ? "Timestamp" : "Value"}`);
    if (!UNSIGNED.test(time)) throw this.error(`the Timestamp "${time}" is not a whole number`);
    const t = +time;
    channel.points++;
    if (t < channel.tMin) channel.tMin = t;
    if (t > channel.tMax) channel.tMax = t;
    if (channel.type === "Float") {
      if (!NUMBER.test(value)) {
        channel.notNumbers++;
        return;
      }
      const v = +value;
      if (v < channel.min) (channel.min = v), (channel.minText = value);
      if (v > channel.max) (channel.max = v), (channel.maxText = value);
      channel.values.push(v);
    } else {
      channel.texts.push(value);
    }
    if (t < channel.lastTime) channel.sorted = false;
    channel.lastTime = t;
    channel.times.push(t);
  }

  // saxes reads an entity reference up to the next ";", so a bare "&" is only reported far
  // after it, or as a truncation. Each "&" that starts no reference is noted with its
  // position; the note is dropped once the parser is past it (it was in a comment), and
  // names the fault when the parser is still reading that reference.
  write(chunk) {
    if (!this.suspect) this.noteBareAmpersand(chunk);
    this.parser.write(chunk);
    if (this.suspect) {
      if (this.parser.entity === "") this.suspect = null;
      else if (this.parser.entity.length > 256) throw this.bareAmpersand();
    }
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
    if (this.channel) finishChannel(this.channel);
  }
}

// Feeds a stream of bytes through the reader; onProgress(bytesRead) after each chunk.
// Resolves with the log; on a fault, rejects with a LogError whose .log is what was read.
export async function readBytes(stream, onProgress) {
  const reader = new LogReader();
  let bytes = 0;
  const counted = stream.pipeThrough(
    new TransformStream({
      transform(chunk, controller) {
        bytes += chunk.byteLength;
        controller.enqueue(chunk);
      },
    }),
  );
  const text = counted.pipeThrough(new TextDecoderStream()).getReader();
  let lastYield = performance.now();
  try {
    for (;;) {
      const { value, done } = await text.read();
      if (done) break;
      reader.write(value);
      if (onProgress) onProgress(bytes);
      // Let the page paint the progress bar now and then.
      if (performance.now() - lastYield > 100) {
        await new Promise((resolve) => setTimeout(resolve, 0));
        lastYield = performance.now();
      }
    }
    reader.end();
  } catch (e) {
    reader.stop();
    text.cancel().catch(() => {});
    const fault = e instanceof LogError ? e : new LogError(`the file could not be read: ${e.message || e}`, reader.parser.line, reader.parser.column);
    fault.log = reader.log;
    throw fault;
  }
  return reader.log;
}
