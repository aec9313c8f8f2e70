#!/usr/bin/env bash
# The main job: builds the library (Release) and records a real sample log through it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset native-release >/dev/null
cmake --build --preset native-release -j "$(nproc 2>/dev/null || echo 2)" --target sample_log >/dev/null
mkdir -p out/sample-temp
out="$PWD/out/ECU_sample_log.xml"
build/native-release/bin/sample_log "$out" "$PWD/out/sample-temp"
if command -v xmllint >/dev/null; then
  xmllint --noout --schema schema/ECUDataLogFile.xsd "$out"
fi
echo "sample log: $out ($(wc -c <"$out") bytes, $(grep -c '<Point ' "$out") points)"
