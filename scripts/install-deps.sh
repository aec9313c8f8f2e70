#!/usr/bin/env bash
# Installs what the build and the test suites need, when run as root with apt-get.
# Usage: scripts/install-deps.sh [--windows]   (--windows adds mingw-w64 and Wine)
set -euo pipefail

want=(cmake ninja-build g++ googletest libgtest-dev libxml2-utils clang libclang-rt-14-dev libxml2-dev python3)
if [[ "${1:-}" == "--windows" ]]; then
  want+=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wine32:i386)
fi

missing=()
for pkg in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]] || ! command -v apt-get >/dev/null; then
  echo "missing packages (install them, or run as root): ${missing[*]}" >&2
  exit 1
fi
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
