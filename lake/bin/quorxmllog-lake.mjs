#!/usr/bin/env node
import "../src/register.mjs";
// A reader that closed the pipe (| head) ends the command quietly, not with a stack trace.
process.stdout.on("error", () => process.exit(1));
const { main } = await import("../src/cli.js");
process.exitCode = await main(process.argv.slice(2));
