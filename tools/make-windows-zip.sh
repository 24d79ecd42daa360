#!/usr/bin/env bash
# Makes the Windows release: dist/kestraview-VERSION-windows-x86_64.zip with
# kestraview.exe (cross-built, statically linked: no DLL beside it), the README
# and the example model, in one folder to unpack beside mf2k.exe.
# Needs g++-mingw-w64-x86-64-posix, cmake, make, libeigen3-dev, libboost-dev and zip.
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
cp "$build/kestraview.exe" "$stage/"
cp README.md "$stage/"
cp examples/tc3/* "$stage/example/"
# The DLLs a Windows system has: anything else would have to ship beside the program.
if x86_64-w64-mingw32-objdump -p "$stage/kestraview.exe" | grep 'DLL Name' |
   grep -viE 'KERNEL32|msvcrt|SHELL32|USER32|ADVAPI32|api-ms-win'; then
  echo "kestraview.exe needs a DLL that Windows does not have" >&2
  exit 1
fi
rm -f "dist/$name.zip"
(cd "$build/stage" && zip -qr -X "$root/dist/$name.zip" "$name")
echo "dist/$name.zip"
