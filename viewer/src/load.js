// Loads a log from a File or Blob, or from its bytes (a Uint8Array, handed over to the
// worker: the caller no longer has them), a data-log file or its gzip, in a Web Worker whose
// script the build inlines into the page. Resolves with { log, error, note }: error names
// the fault and its place, with log what was read before it; a stop through the signal
// keeps what was read, log.complete false, and says so in note.
import { LogError, isGzip, readBlob, sizeOf, unpack } from "./reader.js";
import { unpackChannels } from "./handover.js";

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
  return isGzip(source).then(
    (gzip) =>
      new Promise((resolve) => {
        // A gzip file is unpacked by a second worker. (A plain one would be read a fifth
        // faster that way too, but for some 4 bytes a point more at the peak.)
        const unpacker = gzip ? startWorker() : null;
        const workers = unpacker ? [worker, unpacker] : [worker];
        const end = (result) => {
          for (const w of workers) w.terminate();
          if (signal) signal.removeEventListener("abort", stop);
          resolve(result);
        };
        const stop = () => worker.postMessage({ stop: true });
        if (signal) signal.addEventListener("abort", stop, { once: true });
        const channels = []; // those the worker sent as they ended
        worker.onmessage = ({ data }) => {
          if (data.progress) return void (onProgress && onProgress(...data.progress));
          if (data.channels) return void channels.push(unpackChannels(data.channels));
          data.log.channels = channels.concat([unpackChannels(data.log.channels)]).flat();
          end(finish(data, true));
        };
        for (const w of workers)
          w.onerror = (e) => {
            e.preventDefault();
            const log = { name: "", type: "", duration: "", channels: [], complete: false };
            end({ log, error: Object.assign(new LogError(`the file could not be read: ${e.message || "the reader failed"}`), { log }), note: null });
          };
        // Bytes go to the worker that reads them, not copied (their size is taken first).
        const size = sizeOf(source);
        const moved = source instanceof Uint8Array ? [source.buffer] : [];
        if (unpacker) {
          const { port1, port2 } = new MessageChannel();
          unpacker.postMessage({ unpack: source, port: port1 }, [port1, ...moved]);
          worker.postMessage({ source: null, size, gzip, port: port2 }, [port2]);
        } else {
          worker.postMessage({ source }, moved);
        }
        if (signal && signal.aborted) stop();
      }),
  );
}

// The file's XML bytes again (for a second pass over them), unpacked where gzip is true: a
// loaded log's log.reading.gzip says.
export function plainStream(blob, gzip) {
  return gzip ? unpack(blob, () => {}) : blob.stream();
}
