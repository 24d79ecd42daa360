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

# The release as a Windows user takes it: the zip unpacked as the README says
# (wine has no tar.exe: unzip unpacks it the same way, in place, keeping its
# folder), then the README's cmd commands as written, in wine's cmd, with the
# mf2k.exe of the zip. The results must be those of the POSIX example run with
# the Linux build of the same MODFLOW-2000.
zip="$(bash tools/make-windows-zip.sh | tail -n 1)"
user="$build/windows-user"
rm -rf "$user"
mkdir -p "$user"
(cd "$user" && unzip -q "$root/$zip")
awk '/<!-- readme-example: windows-cmd -->/ { on = 1; next }
     on && /^```/ { if (inblock) exit; inblock = 1; next }
     inblock && !/^tar -xf / { printf "%s\r\n", $0 }' README.md >"$user/example.cmd"
(cd "$user" && env -u KESTRAVIEW_MODFLOW wine cmd /c example.cmd >console.txt 2>&1) || true
if [ "$(tr -d '\r' <"$user/console.txt" | sed '/^$/d' | tail -n 1)" != "0" ]; then
  cat "$user/console.txt"
  echo "THE README'S WINDOWS EXAMPLE DID NOT END WITH EXIT STATUS 0 ($user)"
  status=1
fi
bash examples/run-example.sh >/dev/null  # the real MODFLOW-2000's Linux build
unpacked="$user/$(basename "$zip" .zip)/example"
for f in "$native"/PR_ex._sp? "$native"/PR_ex._p?? "$native"/*._ob? "$native"/*._pr? "$native"/*.csv \
         "$native"/{OB,PR,PE}_ex.{NAM,obs,hob,sen,pes}; do
  [ -f "$f" ] || continue
  if ! cmp -s "$f" "$unpacked/$(basename "$f")"; then echo "DIFFERS FROM THE POSIX RUN (REAL MODEL): $(basename "$f")"; status=1; fi
done
[ "$status" -eq 0 ] && echo "Windows release: the README's example runs with its mf2k.exe, results as on POSIX ($unpacked)"
# Names outside ASCII, as a Windows modeller has them: the tc2 job with its
# name file modèle.nam citing têtes.ohd, once saved in UTF-8 and once in the
# ANSI code page (CP1252 under wine), run with the real mf2k.exe: the model
# must read every name of the case name files (written in its code page).
for encoding in UTF-8 CP1252; do
  job="$build/names-$encoding"
  rm -rf "$job"
  cp -r tests/data/mf2k-jobs/tc2 "$job"
  rm -rf "$job/recorded"
  mv "$job/data/tc2.ohd" "$job/data/têtes.ohd"
  sed 's|../data/tc2.ohd|../data/têtes.ohd|' "$job/run/tc2.nam" | iconv -f UTF-8 -t "$encoding" >"$job/run/modèle.nam"
  rm "$job/run/tc2.nam"
  sed -i 's|MODFLOW_NAME_FILE  tc2.nam|MODFLOW_NAME_FILE  modèle.nam|' "$job/run/tc2.prd"
  iconv -f UTF-8 -t "$encoding" "$job/run/tc2.prd" >"$job/run/prd" && mv "$job/run/prd" "$job/run/tc2.prd"
  cp "$build-release/mf2k/src/mf2k.exe" "$job/run/"
  if ! (cd "$job/run" && KESTRAVIEW_MODFLOW=mf2k.exe wine "$build/kestraview.exe" tc2.kvn >console.txt 2>&1); then
    tail -n 5 "$job/run/console.txt"
    echo "THE JOB WITH NAMES IN $encoding FAILED ($job)"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "Windows names: modèle.nam citing têtes.ohd runs in UTF-8 and in the ANSI code page"
wineserver -k 2>/dev/null || true
echo "Windows build and tests under wine: $(( $(date +%s) - start )) s"
exit "$status"
