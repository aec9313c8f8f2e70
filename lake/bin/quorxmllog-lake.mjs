#!/usr/bin/env node
import "../src/register.mjs";
const { main } = await import("../src/cli.js");
process.exitCode = await main(process.argv.slice(2));
