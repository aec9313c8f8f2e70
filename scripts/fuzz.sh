#!/usr/bin/env bash
# Builds the call-sequence fuzzer (clang, libFuzzer, ASan + UBSan) and runs it for a bounded
# time from the committed seed corpus. Any finding fails the run and leaves its input in
# build/fuzz/findings. Usage: scripts/fuzz.sh [SECONDS]   (default 120)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
cmake --preset fuzz >/dev/null
cmake --build build/fuzz --target call_sequence_fuzzer -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
# Absolute paths: the harness works in a directory of its own (the trace log lands there).
work=$PWD/build/fuzz/corpus
findings=$PWD/build/fuzz/findings
mkdir -p "$work" "$findings"
cp -n tests/fuzz/corpus/* "$work"/ 2>/dev/null || true
# The harness's own files (under TMPDIR) go to a RAM file system where the machine has one:
# nearly all of an input's time is file I/O. QXL_FUZZ_TMPDIR chooses another place.
ram=${QXL_FUZZ_TMPDIR:-}
if [[ -z "$ram" && -d /dev/shm && -w /dev/shm && "$(stat -f -c %T /dev/shm 2>/dev/null)" == tmpfs ]]; then
  ram=/dev/shm
fi
if [[ -n "$ram" ]]; then
  TMPDIR=$(mktemp -d "$ram/qxl-fuzz.XXXXXX")
  export TMPDIR
  trap 'rm -rf "$TMPDIR"' EXIT
fi
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1
"$PWD/build/fuzz/bin/call_sequence_fuzzer" "$work" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
  -max_len=4096 -artifact_prefix="$findings/" -print_final_stats=1 2>build/fuzz/fuzz.log || {
  tail -n 40 build/fuzz/fuzz.log >&2
  echo "fuzz: a finding; its input is in build/fuzz/findings" >&2
  exit 1
}
grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|cov: ' build/fuzz/fuzz.log | tail -n 3
echo "fuzz: ${seconds}s, no finding"
