#!/usr/bin/env bash
# Makes QuorXmlLogger.Net.VERSION.nupkg from the assembly and library of a native build and
# the DLLs of both mingw builds, with Debian's nuget and no network, then checks it: its
# members, the machine type of each native library, the README's C# example run from the
# package's own layout (lib/netstandard2.0 and runtimes/linux-x64/native) under mono, and a
# packages.config project that takes the package through nuget install, built with xbuild.
# Usage: scripts/dotnet-package.sh [NATIVE_BUILD MINGW_X64_BUILD MINGW_X86_BUILD OUT_DIR]
# (OUT_DIR, by default build/dotnet-package, is made anew)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native=${1:-$root/build/native-release} x64=${2:-$root/build/mingw-x64} x86=${3:-$root/build/mingw-x86}
out=${4:-$root/build/dotnet-package}
version=$(sed -n 's/^project(QuorXmlLogger VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
for file in "$native/dotnet/QuorXmlLogger.Net.dll" "$native/dotnet/libQuorXmlLogger.so" \
            "$x64/bin/QuorXmlLogger.dll" "$x86/bin/QuorXmlLogger.dll"; do
  [[ -f $file ]] || { echo "dotnet-package: $file is missing: build the native (with mono) and both mingw presets first" >&2; exit 1; }
done

mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "$out"  # made anew each time

# The .csproj cannot be built here: it is well-formed, and the files it packs are there.
csproj=$root/bindings/dotnet/src/QuorXmlLogger.Net.csproj
xmllint --noout "$csproj"
for item in $(sed -n 's/.*<None Include="\([^"$]*\)".*/\1/p' "$csproj"); do
  [[ -f $(dirname "$csproj")/$item ]] || { echo "dotnet-package: $csproj packs $item, which is missing" >&2; exit 1; }
done
stage=$out/stage
mkdir -p "$stage/lib/netstandard2.0" "$stage/build" "$stage/runtimes/win-x64/native" "$stage/runtimes/win-x86/native" \
         "$stage/runtimes/linux-x64/native"
cp "$native/dotnet/QuorXmlLogger.Net.dll" "$native/dotnet/QuorXmlLogger.Net.xml" \
   "$root/bindings/dotnet/src/QuorXmlLogger.Net.dll.config" "$stage/lib/netstandard2.0/"
cp "$x64/bin/QuorXmlLogger.dll" "$stage/runtimes/win-x64/native/"
cp "$x86/bin/QuorXmlLogger.dll" "$stage/runtimes/win-x86/native/"
cp "$native/dotnet/libQuorXmlLogger.so" "$stage/runtimes/linux-x64/native/"
cp "$root/bindings/dotnet/build/QuorXmlLogger.Net.targets" "$stage/build/"
cp "$root/README.md" "$stage/"
# The package's manifest, under the name nuget packs it by.
cp "$root/bindings/dotnet/QuorXmlLogger.Net.package.xml" "$stage/QuorXmlLogger.Net.nuspec"
# nuget keeps its settings under HOME: a private one, so nothing outside OUT is touched.
HOME=$out/home nuget pack "$stage/QuorXmlLogger.Net.nuspec" -BasePath "$stage" -OutputDirectory "$out" \
  -Properties version="$version" -NoPackageAnalysis -NonInteractive -Verbosity quiet
package=$out/QuorXmlLogger.Net.$version.nupkg
[[ -f $package ]] || { echo "dotnet-package: nuget made no $package" >&2; exit 1; }

# The members, exactly (nuget adds the OPC parts: content types, relationships, core properties).
python3 - "$package" <<'PY'
import re, sys, zipfile
names = sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist()
               if not re.fullmatch(r"\[Content_Types\]\.xml|_rels/\.rels|package/services/metadata/core-properties/[0-9a-f]+\.psmdcp", n))
expected = sorted(["QuorXmlLogger.Net.nuspec", "README.md", "lib/netstandard2.0/QuorXmlLogger.Net.dll",
                   "lib/netstandard2.0/QuorXmlLogger.Net.xml",
                   "lib/netstandard2.0/QuorXmlLogger.Net.dll.config", "build/QuorXmlLogger.Net.targets",
                   "buildTransitive/QuorXmlLogger.Net.targets", "runtimes/win-x64/native/QuorXmlLogger.dll",
                   "runtimes/win-x86/native/QuorXmlLogger.dll", "runtimes/linux-x64/native/libQuorXmlLogger.so"])
if names != expected:
    sys.exit(f"dotnet-package: the package holds {names}, not {expected}")
PY
extracted=$out/extracted
mkdir -p "$extracted"
python3 -m zipfile -e "$package" "$extracted"
check_format() {  # FILE FORMAT: objdump's "file format" of FILE
  local format
  format=$(objdump -f "$extracted/$1" | sed -n 's/.*file format \(.*\)/\1/p')
  [[ $format == "$2" ]] || { echo "dotnet-package: $1 is $format, not $2" >&2; exit 1; }
  echo "dotnet-package: $1: $format"
}
check_format runtimes/win-x64/native/QuorXmlLogger.dll pei-x86-64
check_format runtimes/win-x86/native/QuorXmlLogger.dll pei-i386
check_format runtimes/linux-x64/native/libQuorXmlLogger.so elf64-x86-64
grep -q "<id>QuorXmlLogger.Net</id>" "$extracted/QuorXmlLogger.Net.nuspec"
grep -q "<version>$version</version>" "$extracted/QuorXmlLogger.Net.nuspec"
# This nuget predates netstandard: a framework it would name in the .nuspec comes out "Unsupported".
! grep -q Unsupported "$extracted/QuorXmlLogger.Net.nuspec"

# The README's command lines after its C# example, as written, from a folder holding the package.
mkdir -p "$out/feed"
cp "$package" "$out/feed/"
sh "$root/bindings/dotnet/tests/readme_example.sh" "$root/README.md" - "$out/readme-example" "$out/feed"

# Without its native library the assembly says where it looked.
lone=$out/no-native
mkdir -p "$lone"
cp "$out/readme-example/QuorXmlLogger.Net.dll" "$out/readme-example/Example.exe" "$lone/"
if (cd "$lone" && mono Example.exe >output.txt 2>&1); then
  echo "dotnet-package: the example ran without its native library" >&2; exit 1
fi
grep -q "cannot load the QuorXmlLogger library: looked for $lone/libQuorXmlLogger.so" "$lone/output.txt" \
  || { cat "$lone/output.txt" >&2; exit 1; }

# As a user of mono on Linux takes the package: nuget install from a local folder, then a
# packages.config project (its reference and import as Visual Studio writes them) built
# with xbuild and run. Its output holds the Linux library and the dllmap beside both
# Windows DLLs, and the README's example runs from there.
command -v xbuild >/dev/null || { echo "dotnet-package: xbuild is missing (scripts/install-deps.sh --dotnet)" >&2; exit 1; }
host=$out/packages-config-host
mkdir -p "$host/feed" "$host/project"
cp "$package" "$host/feed/"
(cd "$host/project" && HOME=$out/home nuget install QuorXmlLogger.Net -Source "$host/feed" -OutputDirectory packages \
   -NonInteractive >nuget.log 2>&1) || { cat "$host/project/nuget.log" >&2; exit 1; }
cp "$out/readme-example/Example.cs" "$host/project/Program.cs"
installed="packages\\QuorXmlLogger.Net.$version"
cat > "$host/project/packages.config" <<XML
<?xml version="1.0" encoding="utf-8"?>
<packages>
  <package id="QuorXmlLogger.Net" version="$version" targetFramework="net461" />
</packages>
XML
cat > "$host/project/Host.csproj" <<XML
<?xml version="1.0" encoding="utf-8"?>
<Project ToolsVersion="14.0" DefaultTargets="Build" xmlns="http://schemas.microsoft.com/developer/msbuild/2003">
  <PropertyGroup>
    <OutputType>Exe</OutputType><AssemblyName>Host</AssemblyName>
    <TargetFrameworkVersion>v4.6.1</TargetFrameworkVersion><OutputPath>bin\</OutputPath>
  </PropertyGroup>
  <ItemGroup>
    <Reference Include="System" />
    <Reference Include="QuorXmlLogger.Net">
      <HintPath>${installed}\lib\netstandard2.0\QuorXmlLogger.Net.dll</HintPath>
    </Reference>
  </ItemGroup>
  <ItemGroup><Compile Include="Program.cs" /><None Include="packages.config" /></ItemGroup>
  <Import Project="\$(MSBuildToolsPath)\Microsoft.CSharp.targets" />
  <Import Project="${installed}\build\QuorXmlLogger.Net.targets" Condition="Exists('${installed}\build\QuorXmlLogger.Net.targets')" />
</Project>
XML
(cd "$host/project" && xbuild /nologo /verbosity:quiet Host.csproj >build.log 2>&1) \
  || { cat "$host/project/build.log" >&2; exit 1; }
bin=$host/project/bin
for rid in win-x64 win-x86; do
  cmp "$extracted/runtimes/$rid/native/QuorXmlLogger.dll" "$bin/runtimes/$rid/native/QuorXmlLogger.dll"
done
cmp "$extracted/runtimes/linux-x64/native/libQuorXmlLogger.so" "$bin/runtimes/linux-x64/native/libQuorXmlLogger.so"
cmp "$extracted/lib/netstandard2.0/QuorXmlLogger.Net.dll.config" "$bin/QuorXmlLogger.Net.dll.config"
expected=$(sed -n 's|.*// prints: ||p' "$host/project/Program.cs")
actual=$(cd "$bin" && mono Host.exe) || { echo "dotnet-package: the packages.config host failed" >&2; exit 1; }
[[ $actual == "$expected" && -s $bin/run.xml ]] \
  || { echo "dotnet-package: the packages.config host printed '$actual', not '$expected'" >&2; exit 1; }
echo "dotnet-package: nuget install, a packages.config project, xbuild and mono: $actual"
echo "dotnet-package: $package"
