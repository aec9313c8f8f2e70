import "./register.mjs";
await import("./worker.js");
