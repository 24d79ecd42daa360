#!/usr/bin/env bash
# Cross-builds KESTRAVIEW for 64-bit Windows (MinGW-w64, cmake/mingw-w64-x86_64.cmake)
# and runs, under wine, every test and the example with the Windows stand-in;
# the result files that the example makes must be those of the POSIX build, byte for byte.
# Needs g++-mingw-w64-x86-64-posix, wine and wine64, googletest (sources).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="$root/build-win"
jobs=$(nproc 2>/dev/null || echo 2)
export WINEDEBUG=-all
export WINEPREFIX="$build/wine"  # a fresh one, of this build alone
start=$(date +%s)
mkdir -p "$build"
rm -rf "$WINEPREFIX"
wineboot --init >/dev/null 2>&1 || true
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER}
cmake --build "$build" -j "$jobs"
# wine now and then fails to start one of the many test processes: a failed test runs once more.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --repeat until-pass:2

# The example, as a Windows user runs it: kestraview.exe beside the model's files.
native="$root/build/example-run"
# afresh (an older run would hold an older build's results), with the stand-in as on Windows
MODFLOW_COMMAND="$root/build/tests/standin/mf2k_standin" bash examples/run-example.sh >/dev/null
work="$build/example-run"
rm -rf "$work"
mkdir -p "$work"
cp examples/tc3/* "$work"/
cp "$build/tests/standin/mf2k_standin.exe" "$work/mf2k.exe"
(cd "$work" && KESTRAVIEW_MODFLOW='mf2k.exe' wine "$build/kestraview.exe" ex.kvn > console.txt)
status=0
# The files KESTRAVIEW writes (the stand-in writes its own with CR LF line ends, as Windows programs do).
for f in "$native"/PR_ex._sp? "$native"/PR_ex._p?? "$native"/*._ob? "$native"/*._pr? \
         "$native"/{OB,PR,PE}_ex.{NAM,obs,hob,sen,pes}; do
  [ -f "$f" ] || continue
  if ! cmp -s "$f" "$work/$(basename "$f")"; then echo "DIFFERS FROM THE POSIX RUN: $(basename "$f")"; status=1; fi
done
[ "$status" -eq 0 ] && echo "Windows example: results as on POSIX ($work)"
wineserver -k 2>/dev/null || true
echo "Windows build and tests under wine: $(( $(date +%s) - start )) s"
exit "$status"
