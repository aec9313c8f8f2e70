#!/bin/sh
# Compiles the C# example of README.md as written and runs it in WORK, against the
# QuorXmlLogger.Net.dll (and the native library, beside it or in runtimes/) found in LIB.
# Usage: readme_example.sh README.md LIB WORK
set -eu
readme=$1 lib=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
# The first csharp block after the "## C#" heading.
awk '/^## C#/ {section = 1} section && /^```csharp/ {inside = 1; next} inside && /^```/ {exit} inside' \
  "$readme" > "$work/Example.cs"
[ -s "$work/Example.cs" ] || { echo "no csharp block in the C# section of $readme" >&2; exit 1; }
cp -r "$lib/QuorXmlLogger.Net.dll" "$work/"
for extra in QuorXmlLogger.Net.dll.config libQuorXmlLogger.so runtimes; do
  [ ! -e "$lib/$extra" ] || cp -r "$lib/$extra" "$work/"
done
mcs -nologo -warnaserror -r:"$work/QuorXmlLogger.Net.dll" -r:/usr/lib/mono/4.5/Facades/netstandard.dll \
  -out:"$work/Example.exe" "$work/Example.cs"
cd "$work"
mono Example.exe > output.txt
cat output.txt
expected=$(sed -n 's|.*// prints: ||p' Example.cs)
actual=$(cat output.txt)
[ "$actual" = "$expected" ] || { echo "the example printed '$actual', the README says '$expected'" >&2; exit 1; }
[ -s run.xml ] || { echo "the example wrote no run.xml" >&2; exit 1; }
echo "README C# example ran: $actual"
