#!/usr/bin/env bash
# The main job: builds the library and its tool (Release) and records a real sample log, a
# simulated 10-minute engine run, through them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset native-release >/dev/null
cmake --build --preset native-release -j "$(nproc 2>/dev/null || echo 2)" --target quorxmllog >/dev/null
mkdir -p out
out="$PWD/out/ECU_sample_log.xml"
build/native-release/bin/quorxmllog demo -o "$out" --seconds 600
if command -v xmllint >/dev/null; then
  xmllint --noout --stream --schema schema/ECUDataLogFile.xsd "$out" 2>&1
fi
echo "sample log: $out"
echo "  $(grep -c '<Channel>' "$out") channels, $(grep -c '<Point ' "$out") points, $(grep -c '<DiscreteValue>' "$out") legend entries, $(grep -c '<SpecialZone>' "$out") zone, $(wc -c <"$out") bytes"
