#!/usr/bin/env bash
# Installs what the build and the test suites need, when run as root with apt-get.
# Usage: scripts/install-deps.sh [--windows]   (--windows adds mingw-w64 and Wine)
set -euo pipefail

want=(cmake ninja-build g++ googletest libgtest-dev libxml2-utils clang libclang-rt-14-dev libxml2-dev python3)
if [[ "${1:-}" == "--windows" ]]; then
  want+=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wine32:i386)
fi
# The Python package's tests: fresh virtual environments, and pandas for to_pandas (without
# its recommendations, which are large).
lean=(python3-venv python3-pandas)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=() missing_lean=()
for pkg in "${want[@]}"; do installed "$pkg" || missing+=("$pkg"); done
for pkg in "${lean[@]}"; do installed "$pkg" || missing_lean+=("$pkg"); done
[[ ${#missing[@]} -eq 0 && ${#missing_lean[@]} -eq 0 ]] && exit 0
missing_all=("${missing[@]}" "${missing_lean[@]}")

if [[ $(id -u) -ne 0 ]] || ! command -v apt-get >/dev/null; then
  echo "missing packages (install them, or run as root): ${missing_all[*]}" >&2
  exit 1
fi
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
fi
echo "installing: ${missing_all[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
[[ ${#missing[@]} -eq 0 ]] || apt-get install -y -qq "${missing[@]}" >/dev/null
[[ ${#missing_lean[@]} -eq 0 ]] || apt-get install -y -qq --no-install-recommends "${missing_lean[@]}" >/dev/null
