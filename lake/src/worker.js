// One log a task, in a worker thread.
import { parentPort } from "node:worker_threads";

const { ingestFile } = await import("./ingest.js");
const { LogError } = await import("../../viewer/src/reader.js");
parentPort.on("message", async ({ lake, file, options }) => {
  try {
    const result = await ingestFile(lake, file, { ...options, now: new Date(options.now) });
    parentPort.postMessage({ file, result });
  } catch (e) {
    const message = e instanceof LogError ? `${file}:${e.line}:${e.column}: ${e.message}` : e.message.startsWith(file) ? e.message : `${file}: ${e.message}`;
    parentPort.postMessage({ file, error: message });
  }
});
