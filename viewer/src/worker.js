// The reading of a file, in a Web Worker so that the page stays responsive: it gets a Blob,
// reports progress, stops on request with what was read, and hands the log back with its
// points' arrays transferred, not copied.
import { readBlob } from "./reader.js";

let stopAsked = false;
const PROGRESS_EVERY_MS = 50;

self.onmessage = async ({ data }) => {
  if (data.stop) return void (stopAsked = true);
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
    return new Promise((resolve) => setTimeout(resolve, 0));
  };
  const result = await readBlob(data.blob, { onProgress, pause, stop: () => stopAsked });
  const { log, error } = result;
  const transfer = [];
  for (const c of log.channels) {
    if (c.t) transfer.push(c.t.buffer);
    if (c.v) transfer.push(c.v.buffer);
  }
  self.postMessage(
    {
      log,
      error: error && { message: error.message, line: error.line, column: error.column },
      stopped: result.stopped,
      counts: { ...result.counts, ms: performance.now() - started },
    },
    transfer,
  );
};
