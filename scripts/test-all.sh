#!/usr/bin/env bash
# Builds everything and runs every test suite this machine can run: native (Debug, with the
# viewer's browser tests and the .NET binding's under mono, then again under ASan + UBSan), the call-sequence fuzzer for a
# bounded time (QXL_FUZZ_SECONDS, default 120), then the Windows x64 and x86 builds under Wine,
# and the .NET package made from all three and checked (scripts/dotnet-package.sh). As root with apt-get at hand
# it first installs what is missing; otherwise it skips the Windows suites when their tools
# are absent.
set -euo pipefail
cd "$(dirname "$0")/.."

windows=1
if ! scripts/install-deps.sh --windows --viewer --dotnet; then
  # Not root: what is there; the viewer's browser tests skip without Chromium, the .NET
  # binding's without mono.
  scripts/install-deps.sh --viewer || scripts/install-deps.sh
  windows=0
fi

jobs=$(nproc 2>/dev/null || echo 2)
run_preset() {
  local preset=$1 test_jobs=${2:-$jobs}
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$test_jobs"
}
# Wine starts fewer programs at once: with a test a core, its process creation now and then
# failed ("ShellExecuteEx failed", CreateProcess refused) where nothing of ours had run.
wine_jobs=$(( jobs < 6 ? jobs : 6 ))

run_preset native-debug
run_preset native-asan  # the same suite under AddressSanitizer and UndefinedBehaviorSanitizer
echo "== fuzz"
scripts/fuzz.sh "${QXL_FUZZ_SECONDS:-120}"

if [[ $windows -eq 1 ]]; then
  # A fresh Wine prefix per run, so nothing from an earlier run leaks in.
  export WINEDEBUG=-all
  export WINEPREFIX
  WINEPREFIX=$(mktemp -d /tmp/qxl-wine.XXXXXX)
  trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
  wineboot -i >/dev/null 2>&1 || true
  run_preset mingw-x64 "$wine_jobs"
  run_preset mingw-x86 "$wine_jobs"
  # One scripted sequence through the three libraries: byte-identical final files.
  for preset in mingw-x64 mingw-x86; do
    if cmp build/native-debug/cross/sequence.xml "build/$preset/cross/sequence.xml"; then
      echo "cross-platform: native and $preset final files are identical"
    else
      echo "cross-platform: native and $preset final files differ" >&2
      exit 1
    fi
  done
  if [[ -f build/native-debug/dotnet/QuorXmlLogger.Net.dll ]]; then
    echo "== .NET package"
    scripts/dotnet-package.sh build/native-debug build/mingw-x64 build/mingw-x86 build/dotnet-package
  fi
else
  echo "== Windows suites skipped: mingw-w64 or Wine missing (run as root to install them)"
fi
echo "== all suites passed"
