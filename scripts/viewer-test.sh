#!/usr/bin/env bash
# The viewer's whole check: npm ci, the build of the page, then its browser tests in headless
# Chromium on logs made with the tool and the library given.
# Usage: scripts/viewer-test.sh QUORXMLLOG LIBRARY WORKDIR
# Exit 77 (a skip for CTest) when Chromium or npm is missing and cannot be installed here.
set -euo pipefail
cd "$(dirname "$0")/../viewer"
tool=$1 library=$2 work=$3
chromium=${QXL_CHROMIUM:-/usr/bin/chromium}
for need in "$chromium" npm node python3; do
  if ! command -v "$need" >/dev/null; then
    if [[ $(id -u) -eq 0 ]]; then
      echo "viewer tests: $need is missing; scripts/install-deps.sh --viewer installs it" >&2
      exit 1
    fi
    echo "viewer tests skipped: $need is missing (scripts/install-deps.sh --viewer, as root, installs it)"
    exit 77
  fi
done
rm -rf "$work"
mkdir -p "$work"
npm ci --no-audit --no-fund --loglevel=error
node build.mjs --out "$work/viewer.html"
export QXL_TOOL=$tool QXL_LIBRARY=$library QXL_VIEWER_HTML=$work/viewer.html QXL_TEST_WORK=$work QXL_CHROMIUM=$chromium
node --test test/*.test.mjs
echo "viewer tests: screenshots in $work/screenshots"
