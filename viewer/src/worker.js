// The reading of a file, in a Web Worker so that the page stays responsive: it gets a source,
// reports progress, stops on request with what was read, and hands the log back with its
// points' arrays transferred, not copied. A gzip file is unpacked by a second worker of the
// same script, so that unpacking and reading run side by side; the unpacker sends the bytes
// through a MessagePort, at most AHEAD_BYTES ahead of the reader.
import { MODEL_SINK, readBlob, unpack } from "./reader.js";
import { openBuffer } from "./model.js";
import { packChannels } from "./handover.js";

let stopAsked = false;
const PROGRESS_EVERY_MS = 50;
const BATCH_BYTES = 1 << 20;
const AHEAD_BYTES = 16 << 20;

self.onmessage = ({ data }) => {
  if (data.stop) stopAsked = true;
  else if (data.unpack) unpacker(data.unpack, data.port);
  else reader(data.source, data.port, data.size, data.gzip);
};

async function unpacker(source, port) {
  let ahead = 0; // bytes sent and not yet taken
  let wake = null;
  let stopped = false;
  port.onmessage = ({ data }) => {
    if (data === "stop") stopped = true;
    else ahead -= data;
    if (wake) wake(), (wake = null);
  };
  let packed = 0;
  const bytes = unpack(source, (n) => (packed += n)).getReader();
  let batch = [];
  let size = 0;
  const send = async () => {
    while (ahead >= AHEAD_BYTES && !stopped) await new Promise((resolve) => (wake = resolve));
    ahead += size;
    port.postMessage({ chunks: batch, size, packed }, batch.map((c) => c.buffer));
    batch = [];
    size = 0;
  };
  try {
    for (;;) {
      const { value, done } = await bytes.read();
      if (stopped) return void Promise.resolve(bytes.cancel()).catch(() => {});
      if (done) break;
      batch.push(value.byteOffset || value.byteLength !== value.buffer.byteLength ? value.slice() : value);
      size += value.byteLength;
      if (size >= BATCH_BYTES) await send();
    }
    if (batch.length) await send();
    port.postMessage({ end: true });
  } catch (e) {
    // What came before the fault is read first.
    if (batch.length) await send();
    port.postMessage({ error: String((e && e.message) || e) });
  }
}

// The unpacker's batches as a stream reader, telling it of each batch taken.
function fromUnpacker(port) {
  const queue = [];
  let waiting = null;
  let chunks = [];
  port.onmessage = ({ data }) => {
    if (waiting) waiting(data), (waiting = null);
    else queue.push(data);
  };
  const next = () => (queue.length ? Promise.resolve(queue.shift()) : new Promise((resolve) => (waiting = resolve)));
  const source = {
    packed: 0,
    async read() {
      if (!chunks.length) {
        const message = await next();
        if (message.error) throw new Error(message.error);
        if (message.end) return { done: true, value: undefined };
        port.postMessage(message.size);
        chunks = message.chunks;
        source.packed = message.packed;
      }
      return { done: false, value: chunks.shift() };
    },
    cancel() {
      port.postMessage("stop");
    },
  };
  return source;
}

// The channels read so far go to the page as they end, their buffers transferred, so that this
// heap never holds them all (nor their copy for the message) beside the page's: the page would
// build its own while this one is still there. A channel waits while a buffer of its own is
// still cut for channels to come.
function sendFinished(log) {
  const channels = log.channels;
  let n = 0;
  while (n < channels.length && channels[n].done) n++;
  // Those that share a buffer with one that waits wait too, back to the first of them.
  const waiting = new Set([openBuffer(log)]);
  const waits = (c) => waiting.has(c.t.buffer) || (c.v !== null && waiting.has(c.v.buffer));
  for (let first = 0; first < n; ) {
    if (!waits(channels[first])) {
      first++;
      continue;
    }
    for (let i = first; i < n; i++) for (const a of [channels[i].t, channels[i].v]) if (a) waiting.add(a.buffer);
    n = first;
    first = 0;
  }
  if (!n) return;
  const ready = channels.splice(0, n);
  const { batch, transfer } = packChannels(ready);
  self.postMessage({ channels: batch }, transfer);
  for (const c of ready) spare.push(c);
}

const spare = []; // channels sent, their objects free

// A task boundary without a timer's delay, so that a stop message gets in.
const turn = new MessageChannel();
const pending = [];
turn.port1.onmessage = () => pending.shift()();

async function reader(source, port, size, gzip) {
  const started = performance.now();
  let last = 0;
  const onProgress = (done, total) => {
    const now = performance.now();
    if (now - last < PROGRESS_EVERY_MS) return;
    last = now;
    self.postMessage({ progress: [done, total] });
  };
  // Chunks that are ready resolve without a task in between, so the stop message would wait
  // for the end: let it in now and then.
  let lastPause = started;
  const pause = () => {
    if (performance.now() - lastPause < PROGRESS_EVERY_MS) return;
    lastPause = performance.now();
    return new Promise((resolve) => pending.push(resolve) && turn.port2.postMessage(0));
  };
  const fed = port ? fromUnpacker(port) : null;
  let log = null;
  const sink = {
    ...MODEL_SINK,
    newLog: () => (log = MODEL_SINK.newLog()),
    // A channel already sent is copied: its object is used again, so that this heap keeps none.
    newChannel: (line, log) => (spare.length ? Object.assign(spare.pop(), MODEL_SINK.newChannel(line, log)) : MODEL_SINK.newChannel(line, log)),
  };
  const each = () => (sendFinished(log), pause());
  const result = await readBlob(source, { onProgress, pause: each, stop: () => stopAsked, fed, total: size, gzip, sink });
  const { error } = result;
  const { batch, transfer } = packChannels(log.channels);
  self.postMessage(
    {
      log: { ...log, channels: batch },
      error: error && { message: error.message, line: error.line, column: error.column },
      stopped: result.stopped,
      counts: { ...result.counts, ms: performance.now() - started, unpackedApart: Boolean(port) },
    },
    transfer,
  );
  // The message is already serialised: the heap it was read in goes now, before the page
  // builds its own copy.
  self.close();
}
