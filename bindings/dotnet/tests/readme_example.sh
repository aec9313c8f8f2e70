#!/bin/sh
# Compiles and runs the C# example of README.md in WORK with the command lines the README
# gives after it, as written. With FEED (a folder holding the .nupkg) every line runs, from
# nuget install on; without, the assembly (and the native library, beside it or in
# runtimes/) is taken from LIB and the lines from mcs on run.
# Usage: readme_example.sh README.md LIB WORK [FEED]
set -eu
readme=$1 lib=$2 work=$3 feed=${4:-}
rm -rf "$work"
mkdir -p "$work"
# The first csharp block after the "## C#" heading, and the first sh block after it.
awk '/^## C#/ {section = 1} section && /^```csharp/ {inside = 1; next} inside && /^```/ {exit} inside' \
  "$readme" > "$work/Example.cs"
awk '/^## C#/ {section = 1} section && /^```csharp/ {seen = 1} seen && /^```sh/ {inside = 1; next}
     inside && /^```/ {exit} inside' "$readme" > "$work/commands.sh"
[ -s "$work/Example.cs" ] || { echo "no csharp block in the C# section of $readme" >&2; exit 1; }
grep -q '^mcs ' "$work/commands.sh" || { echo "no mcs line after the C# example of $readme" >&2; exit 1; }
if [ -n "$feed" ]; then
  feed=$(cd "$feed" && pwd)
  (cd "$work" && HOME=$work/home FEED=$feed sh -eu commands.sh > output.txt)
else
  cp -r "$lib/QuorXmlLogger.Net.dll" "$work/"
  for extra in QuorXmlLogger.Net.dll.config libQuorXmlLogger.so runtimes; do
    [ ! -e "$lib/$extra" ] || cp -r "$lib/$extra" "$work/"
  done
  sed -n '/^mcs /,$p' "$work/commands.sh" > "$work/compile.sh"
  (cd "$work" && sh -eu compile.sh > output.txt)
fi
cd "$work"
cat output.txt
expected=$(sed -n 's|.*// prints: ||p' Example.cs)
actual=$(tail -n 1 output.txt)
[ "$actual" = "$expected" ] || { echo "the example printed '$actual', the README says '$expected'" >&2; exit 1; }
[ -s run.xml ] || { echo "the example wrote no run.xml" >&2; exit 1; }
echo "README C# example ran: $actual"
