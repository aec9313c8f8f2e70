#!/usr/bin/env bash
# The main job: builds the library, its tool (Release) and the viewer page, records a real
# sample log, a simulated 10-minute engine run, through them, and writes the page that shows it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The viewer page first: the tool's build puts it beside the tool, where plot finds it.
(cd viewer && npm ci --no-audit --no-fund --loglevel=error && node build.mjs >/dev/null)
cmake --preset native-release >/dev/null
cmake --build --preset native-release -j "$(nproc 2>/dev/null || echo 2)" --target quorxmllog >/dev/null
mkdir -p out
out="$PWD/out/ECU_sample_log.xml"
html="$PWD/out/ECU_sample_log.html"
build/native-release/bin/quorxmllog demo -o "$out" --seconds 600
if command -v xmllint >/dev/null; then
  xmllint --noout --stream --schema schema/ECUDataLogFile.xsd "$out" 2>&1
fi
build/native-release/bin/quorxmllog plot "$out" -o "$html" >/dev/null
echo "sample log: $out ($(wc -c <"$out") bytes)"
build/native-release/bin/quorxmllog info "$out"
echo "viewer page: $html (open it in any browser; the log is inside)"
