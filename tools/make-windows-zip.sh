#!/usr/bin/env bash
# Makes the Windows release: dist/kestraview-VERSION-windows-x86_64.zip with
# kestraview.exe (cross-built, statically linked: no DLL beside it), the real
# MODFLOW-2000 1.19.01 as mf2k.exe (built from third_party/mf2k, public
# domain), the README and the example model, in one folder: unpacked anywhere,
# the example runs as it is (kestraview.exe finds mf2k.exe beside itself).
# Needs g++-mingw-w64-x86-64-posix, gfortran-mingw-w64-x86-64-posix, cmake,
# make, libeigen3-dev, libboost-dev and zip.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="$root/build-win-release"
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DKV_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target kestraview
x86_64-w64-mingw32-strip "$build/kestraview.exe"
version=$(sed -n 's/.*kVersion = "\([0-9.]*\)".*/\1/p' driver/command_line.h | head -n 1)
name="kestraview-${version:-unknown}-windows-x86_64"
stage="$build/stage/$name"
rm -rf "$build/stage"
mkdir -p "$stage/example" dist
model="$(bash tools/build-mf2k.sh "$build/mf2k" --windows)"
cp "$build/kestraview.exe" "$stage/"
cp "$model" "$stage/mf2k.exe"
x86_64-w64-mingw32-strip "$stage/mf2k.exe"
cp third_party/mf2k/README.md "$stage/MF2K-README.md"
cp README.md "$stage/"
cp examples/tc3/* "$stage/example/"
# The DLLs a Windows system has: anything else would have to ship beside the program.
for program in kestraview.exe mf2k.exe; do
  if x86_64-w64-mingw32-objdump -p "$stage/$program" | grep 'DLL Name' |
     grep -viE 'KERNEL32|msvcrt|SHELL32|USER32|ADVAPI32|api-ms-win'; then
    echo "$program needs a DLL that Windows does not have" >&2
    exit 1
  fi
done
rm -f "dist/$name.zip"
(cd "$build/stage" && zip -qr -X "$root/dist/$name.zip" "$name")
echo "dist/$name.zip"
