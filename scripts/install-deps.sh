#!/usr/bin/env bash
# Installs what the build and the test suites need, when run as root with apt-get.
# Usage: scripts/install-deps.sh [--windows] [--viewer] [--dotnet]
#   --windows adds mingw-w64 (with zlib) and Wine; --viewer adds Chromium for the browser tests;
#   --dotnet adds mono (mcs, Mono.Cecil), NUnit 2.6 and nuget for the .NET binding
set -euo pipefail

windows=0
want=(cmake ninja-build g++ googletest libgtest-dev libxml2-utils clang libclang-rt-14-dev libxml2-dev python3 zlib1g-dev
      libtomlplusplus-dev  # toml++ (header-only): quorxmllog record --channels
      libcpp-httplib-dev)  # quorxmllog watch's HTTP server
# The viewer page is built with npm; Debian's nodejs and npm unless a Node.js is there already.
command -v npm >/dev/null || want+=(nodejs npm)
for option in "$@"; do
  case $option in
    --windows) want+=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64 wine32:i386 patch)
               windows=1 ;;
    --viewer) want+=(chromium fonts-noto-color-emoji) ;;  # the emoji font, so that screenshots show them
    --dotnet) want+=(mono-devel mono-xbuild libmono-cecil-private-cil nunit-console libnunit-cil-dev nuget) ;;
    *) echo "unknown option $option" >&2; exit 2 ;;
  esac
done
# The Python package's tests: fresh virtual environments, and pandas for to_pandas (without
# its recommendations, which are large); the lake's Spark tests: Java 17 and Maven (Trino's
# server, on a Java 24 or later that Debian 12 lacks, is left out where none is there).
lean=(python3-venv python3-pandas openjdk-17-jre-headless maven)

# The Windows builds take cpp-httplib header-only: its single header, from Debian's source
# package (scripts/httplib-header.sh), where tools/quorxmllog/CMakeLists.txt looks for it.
httplib_header() {
  [[ ${windows:-0} -eq 1 ]] || return 0
  [[ -s /usr/local/share/quorxmllogger/httplib/httplib.h ]] && return 0
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing: cpp-httplib's single header (run scripts/httplib-header.sh /usr/local/share/quorxmllogger/httplib as root)" >&2
    return 1
  fi
  "$(dirname "$0")/httplib-header.sh" /usr/local/share/quorxmllogger/httplib
}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=() missing_lean=()
for pkg in "${want[@]}"; do installed "$pkg" || missing+=("$pkg"); done
for pkg in "${lean[@]}"; do installed "$pkg" || missing_lean+=("$pkg"); done
if [[ ${#missing[@]} -eq 0 && ${#missing_lean[@]} -eq 0 ]]; then httplib_header; exit; fi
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
httplib_header
