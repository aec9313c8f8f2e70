// Loads a log from a File or Blob (a data-log file, or its gzip) in a Web Worker whose
// script the build inlines into the page. Resolves with { log, error, note }: error names
// the fault and its place, with log what was read before it; a stop through the signal
// keeps what was read, log.complete false, and says so in note.
import { LogError, readBlob } from "./reader.js";

/* global QXL_WORKER_SOURCE */
const workerSource = typeof QXL_WORKER_SOURCE === "string" ? QXL_WORKER_SOURCE : null;
let workerUrl = null;

function startWorker() {
  if (!workerSource || typeof Worker === "undefined") return null;
  try {
    workerUrl = workerUrl || URL.createObjectURL(new Blob([workerSource], { type: "text/javascript" }));
    return new Worker(workerUrl);
  } catch {
    return null; // a page that may not start workers reads in its own thread
  }
}

function megabytes(bytes) {
  return `${(bytes / 1048576).toFixed(bytes < 10485760 ? 1 : 0)} MB`;
}

function finish({ log, error, stopped, counts }, worker) {
  log.reading = { worker, ...counts };
  const fault = error && Object.assign(new LogError(error.message, error.line, error.column), { log });
  const note = stopped ? `reading stopped after ${megabytes(counts.bytes)} of ${megabytes(counts.total)}; what was read is shown` : null;
  return { log, error: fault || null, note };
}

export function loadLog(source, { onProgress, signal } = {}) {
  const worker = startWorker();
  if (!worker) {
    const started = performance.now();
    const stop = () => Boolean(signal && signal.aborted);
    return readBlob(source, { onProgress, stop }).then((result) => {
      result.counts.ms = performance.now() - started;
      return finish(result, false);
    });
  }
  return new Promise((resolve) => {
    const stop = () => worker.postMessage({ stop: true });
    if (signal) signal.addEventListener("abort", stop, { once: true });
    worker.onmessage = ({ data }) => {
      if (data.progress) return void (onProgress && onProgress(...data.progress));
      worker.terminate();
      if (signal) signal.removeEventListener("abort", stop);
      resolve(finish(data, true));
    };
    worker.onerror = (e) => {
      e.preventDefault();
      worker.terminate();
      const log = { name: "", type: "", duration: "", channels: [], complete: false };
      resolve({ log, error: Object.assign(new LogError(`the file could not be read: ${e.message || "the reader failed"}`), { log }), note: null });
    };
    worker.postMessage({ blob: source });
    if (signal && signal.aborted) stop();
  });
}
