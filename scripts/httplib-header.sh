#!/usr/bin/env bash
# Puts cpp-httplib's single header (declarations and implementation: what the Windows builds
# use, header-only) into DEST/httplib.h, from Debian's source package of the version that
# libcpp-httplib-dev installs, with Debian's patches applied. The source lists are private to
# this run: the system's apt configuration is left as it is.
# Usage: scripts/httplib-header.sh DEST
set -euo pipefail
dest=$1
if [[ -s $dest/httplib.h ]]; then exit 0; fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/lists/partial" "$scratch/cache/archives/partial" "$scratch/src" "$dest"
for suite in bookworm bookworm-updates; do echo "deb-src http://deb.debian.org/debian $suite main"; done >"$scratch/sources.list"
echo "deb-src http://deb.debian.org/debian-security bookworm-security main" >>"$scratch/sources.list"
apt=(-o "Dir::Etc::SourceList=$scratch/sources.list" -o "Dir::Etc::SourceParts=$scratch/none"
     -o "Dir::State::Lists=$scratch/lists" -o "Dir::Cache=$scratch/cache" -o "APT::Sandbox::User=root")
apt-get "${apt[@]}" update -qq
version=$(dpkg-query -W -f='${source:Version}' libcpp-httplib-dev 2>/dev/null || true)
(cd "$scratch/src" && apt-get "${apt[@]}" source --download-only -qq "cpp-httplib${version:+=$version}" >/dev/null)
(cd "$scratch/src" && tar -xf ./*.orig.tar.* && tar -xf ./*.debian.tar.*)
header=$(find "$scratch/src" -maxdepth 2 -name httplib.h -print -quit)
top=$(dirname "$header")
if [[ -f $scratch/src/debian/patches/series ]]; then
  while read -r p; do
    [[ -z $p || $p == \#* ]] && continue
    (cd "$top" && patch -s -p1 --no-backup-if-mismatch -i "$scratch/src/debian/patches/$p")
  done <"$scratch/src/debian/patches/series"
fi
cp "$header" "$dest/httplib.h.part" && mv "$dest/httplib.h.part" "$dest/httplib.h"
echo "cpp-httplib single header: $dest/httplib.h"
