#!/usr/bin/env bash
# The lake's whole check: npm ci from its lockfile, then its tests on logs recorded with the tool
# and the library given (Python binding).
# Usage: scripts/lake-test.sh QUORXMLLOG LIBRARY WORKDIR
# Exit 77 (a skip for CTest) when npm, node or python3 is missing.
set -euo pipefail
cd "$(dirname "$0")/../lake"
tool=$1 library=$2 work=$3
for need in npm node python3; do
  if ! command -v "$need" >/dev/null; then
    echo "lake tests skipped: $need is missing (scripts/install-deps.sh installs Node.js and npm)"
    exit 77
  fi
done
rm -rf "$work"
mkdir -p "$work"
npm ci --no-audit --no-fund --loglevel=error
export QXL_TOOL=$tool QXL_LIBRARY=$library QXL_TEST_WORK=$work
node --import ./src/register.mjs --test test/*.test.mjs
