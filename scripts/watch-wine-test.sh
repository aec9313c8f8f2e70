#!/usr/bin/env bash
# quorxmllog.exe watch under Wine with a Windows host recording and Chromium on Linux as the
# browser (viewer/test/watch_wine.mjs). Builds the viewer page first (npm ci when needed).
# Usage: scripts/watch-wine-test.sh QUORXMLLOG.EXE WATCH_HOST.EXE WORKDIR
# Exit 77 (a skip for CTest) when Wine, Chromium or npm is missing.
set -euo pipefail
cd "$(dirname "$0")/../viewer"
tool=$1 host=$2 work=$3
chromium=${QXL_CHROMIUM:-/usr/bin/chromium}
for need in wine "$chromium" npm node; do
  if ! command -v "$need" >/dev/null; then
    echo "watch under Wine skipped: $need is missing (scripts/install-deps.sh --windows --viewer installs it)"
    exit 77
  fi
done
rm -rf "$work"
mkdir -p "$work"
[[ -d node_modules/playwright-core ]] || npm ci --no-audit --no-fund --loglevel=error
node build.mjs --out "$work/viewer.html"
export QXL_TOOL=$tool QXL_WATCH_HOST=$host QXL_LIBRARY=unused QXL_VIEWER_HTML=$work/viewer.html QXL_TEST_WORK=$work QXL_CHROMIUM=$chromium
export WINEDEBUG=${WINEDEBUG:--all}
node --test test/watch_wine.mjs
echo "watch under Wine: screenshots in $work/screenshots"
