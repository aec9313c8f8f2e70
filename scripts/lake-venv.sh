#!/usr/bin/env bash
# The lake's virtual environment: every package of lake/constraints.txt at its pinned version, made
# under the build folder and reused while the constraints are the same, then the lake's package
# from the checkout. Shared by the lake's tests (scripts/lake-test.sh, scripts/lake-spark-test.sh).
# Usage: scripts/lake-venv.sh VENV
# Exit 77 (a skip for CTest) when python3's venv or the package index cannot be had; under
# CI=true, where CI installs every engine, that is a failure (exit 1).
set -euo pipefail
unavailable() { echo "lake tests skipped: $1"; [[ ${CI:-} == true ]] && { echo "(CI: a failure)"; exit 1; }; exit 77; }
root=$(cd "$(dirname "$0")/.." && pwd)
venv=$1
if ! python3 -c "import ensurepip, venv" 2>/dev/null; then
  unavailable "python3's venv is missing (scripts/install-deps.sh installs python3-venv)"
fi
stamp=$(cat "$root/lake/constraints.txt" | sha256sum | cut -c1-16)
if [[ ! -x $venv/bin/python || "$(cat "$venv/.constraints" 2>/dev/null)" != "$stamp" ]]; then
  rm -rf "$venv"
  python3 -m venv "$venv"
  # Every pinned package, so that a reused venv is the constraints' whatever the package asks.
  if ! "$venv/bin/python" -m pip install -q --disable-pip-version-check -c "$root/lake/constraints.txt" \
        $(grep -v '^#' "$root/lake/constraints.txt" | cut -d= -f1) 2>"$venv.log"; then
    if grep -q -i -E "connection|resolve|network|No matching distribution|Could not find a version" "$venv.log"; then
      rm -rf "$venv"
      unavailable "pip cannot reach a package index ($(tail -1 "$venv.log"))"
    fi
    cat "$venv.log" >&2
    exit 1
  fi
  echo "$stamp" > "$venv/.constraints"
fi
"$venv/bin/python" -m pip install -q --disable-pip-version-check --no-deps --no-build-isolation \
  --force-reinstall -c "$root/lake/constraints.txt" "$root/lake"
