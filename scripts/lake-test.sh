#!/usr/bin/env bash
# The lake's whole check: a virtual environment made from lake/constraints.txt (kept under the
# build folder and reused while the constraints are the same), the package pip-installed from
# the checkout, then its tests on logs recorded with the tool and the library given.
# Usage: scripts/lake-test.sh QUORXMLLOG LIBRARY READER WORKDIR VENV
# Exit 77 (a skip for CTest) when python3's venv or the package index cannot be had (under CI=true a failure: scripts/lake-venv.sh)
# (scripts/lake-venv.sh makes the venv).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$1 library=$2 reader=$3 work=$4 venv=$5
"$root/scripts/lake-venv.sh" "$venv" || exit $?
rm -rf "$work"
mkdir -p "$work"
export QUORXMLREADER_LIBRARY=$reader QXL_TOOL=$tool QXL_LIBRARY=$library QUORXMLLOGGER_LIBRARY=$library QXL_TEST_WORK=$work
export PYTHONPATH=$root/bindings/python
cd "$root/lake/tests"
"$venv/bin/python" -m unittest -v 2>&1
