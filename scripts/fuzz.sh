#!/usr/bin/env bash
# Builds the fuzzers (clang, libFuzzer, ASan + UBSan) and runs each for a share of a bounded
# time from its committed seed corpus: the journal reader's, the channel definitions' (toml++'s
# assertions live) and the log reader's a sixth each; record's numbers, its CSV rows and
# header cells, and the point lines of watch and recover a twenty-fourth each; the
# call-sequence fuzzer the rest. Any finding fails the run and leaves its input in
# build/fuzz/findings.
# Usage: scripts/fuzz.sh [SECONDS]   (default 120, in all)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
journal_seconds=$(( seconds / 6 > 0 ? seconds / 6 : 1 ))
defs_seconds=$journal_seconds
reader_seconds=$journal_seconds
parser_seconds=$(( seconds / 24 > 0 ? seconds / 24 : 1 ))
call_seconds=$(( seconds - 3 * journal_seconds - 3 * parser_seconds ))
call_seconds=$(( call_seconds > 0 ? call_seconds : 1 ))
cmake --preset fuzz >/dev/null
cmake --build build/fuzz --target call_sequence_fuzzer journal_reader_fuzzer channel_defs_fuzzer log_reader_fuzzer \
  csv_numbers_fuzzer csv_reader_fuzzer point_line_fuzzer \
  -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
# Absolute paths: the harness works in a directory of its own (the trace log lands there).
findings=$PWD/build/fuzz/findings
mkdir -p "$findings"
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

# fuzz NAME SEEDS SECONDS: runs build/fuzz/bin/NAME on build/fuzz/NAME-corpus.
fuzz() {
  local name=$1 seeds=$2 time=$3
  local work=$PWD/build/fuzz/$name-corpus log=$PWD/build/fuzz/$name.log
  mkdir -p "$work"
  cp -n "$seeds"/* "$work"/ 2>/dev/null || true
  "$PWD/build/fuzz/bin/$name" "$work" -max_total_time="$time" -timeout=20 -rss_limit_mb=2048 \
    -max_len=4096 -artifact_prefix="$findings/" -print_final_stats=1 2>"$log" || {
    tail -n 40 "$log" >&2
    echo "fuzz: $name found something; its input is in build/fuzz/findings" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|cov: ' "$log" | tail -n 3
  echo "fuzz: $name ${time}s, no finding"
}
fuzz call_sequence_fuzzer tests/fuzz/corpus "$call_seconds"
fuzz journal_reader_fuzzer tests/fuzz/journal_corpus "$journal_seconds"
fuzz channel_defs_fuzzer tests/fuzz/defs_corpus "$defs_seconds"
fuzz log_reader_fuzzer tests/fuzz/log_corpus "$reader_seconds"
fuzz csv_numbers_fuzzer tests/fuzz/numbers_corpus "$parser_seconds"
fuzz csv_reader_fuzzer tests/fuzz/csv_corpus "$parser_seconds"
fuzz point_line_fuzzer tests/fuzz/point_corpus "$parser_seconds"
