#!/usr/bin/env bash
# Builds both Windows DLLs with their benchmark host (compare_bench.exe, Release) and runs
# it under Wine in a fresh prefix: AddFloat against a raw CreateFileW/WriteFile/CloseHandle
# append, FinalizeLog against a ReadFile/WriteFile copy, plain and flushed with
# FlushFileBuffers (the fair comparison: the final file is flushed before its rename).
# Usage: bench/run-wine.sh [POINTS,...]   (default 1000000; QXL_WINE_PRESETS="mingw-x64" for one)
set -euo pipefail
cd "$(dirname "$0")/.."
points=${1:-1000000}
export WINEDEBUG=-all
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/qxl-wine-bench.XXXXXX)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
wineboot -i >/dev/null 2>&1 || true
presets=${QXL_WINE_PRESETS:-mingw-x64 mingw-x86}
for preset in $presets; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target compare_bench -j 8 >/dev/null
done
for preset in $presets; do
  echo "== $preset under Wine"
  # Relative, so that the host makes it a path of its own drive; same file system as the build.
  (cd "build/$preset" && QXL_BENCH_DIR=bench-scratch wine bin/compare_bench.exe append --calls 2000 &&
     QXL_BENCH_DIR=bench-scratch wine bin/compare_bench.exe finalise --points "$points" --sync)
done
