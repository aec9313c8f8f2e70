#!/usr/bin/env bash
# Builds the benchmarks in Release and prints the ratios they are held to. Arguments go to
# compare_bench finalise (default: --sync, at 100,000, 1,000,000 and 10,000,000 points).
set -euo pipefail
cd "$(dirname "$0")/.."
if ! dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q "install ok installed"; then
  [[ $(id -u) -eq 0 ]] && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libbenchmark-dev >/dev/null
fi
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQXL_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j 8 >/dev/null
export QXL_BENCH_DIR=${QXL_BENCH_DIR:-$PWD/$build/scratch}
bin=$build/bin
# Interleaved repetitions, so that the disk's drift (journal commits, writeback) hits every
# benchmark alike; the ratios use medians.
"$bin/point_bench" --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_format=json --benchmark_out="$build/points.json" --benchmark_out_format=json >/dev/null
"$bin/channel_bench" --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_format=json --benchmark_out="$build/channels.json" --benchmark_out_format=json >/dev/null
small=$("$bin/point_memory" 100000)
large=$("$bin/point_memory" 2000000)
python3 - "$build/points.json" "$small" "$large" "$build/channels.json" <<'PY'
import json, sys
def medians(path):
    runs = json.load(open(path))["benchmarks"]
    return {r["run_name"]: r["real_time"] for r in runs if r.get("aggregate_name") == "median"}
p = medians(sys.argv[1])
raw, one = p["BM_RawOpenAppendClose/1"], p["BM_AddFloat/1"]
print(f"AddFloat / raw open-append-close, 1 channel: {one / raw:.3f}  (target <= 1.15; {one:.0f} ns vs {raw:.0f} ns)")
for n in (100, 10000):
    lib, base = p[f"BM_AddFloat/{n}"], p[f"BM_RawOpenAppendClose/{n}"]
    print(f"{n:,} channels / 1 channel: {lib / one:.3f}  (target <= 1.2); raw loop over {n:,} files / 1 file: {base / raw:.3f};"
          f" AddFloat / raw at {n:,}: {lib / base:.3f}")
small, large = int(sys.argv[2]), int(sys.argv[3])
print(f"peak memory, 2,000,000 - 100,000 points: {(large - small) / 1024:.2f} MiB  (target < 1 MiB; {small} KiB vs {large} KiB)")
c = medians(sys.argv[4])
with_journal, without = c["BM_AddChannel/journal:1"], c["BM_AddChannel/journal:0"]
print(f"AddChannel with the journal / without: {with_journal / without:.2f}  ({with_journal:.0f} ns vs {without:.0f} ns)")
PY
# FinalizeLog against copies of the files it reads (targets: <= 1.10 fresh, <= 1.15 replacing).
"$bin/compare_bench" finalise "${@:---sync}"
