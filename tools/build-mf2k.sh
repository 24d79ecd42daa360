#!/usr/bin/env bash
# Builds the real MODFLOW-2000 (third_party/mf2k/src) with gfortran into
# OUTDIR (default build-mf2k) and prints the program's path. The build writes
# its objects beside the sources, so the sources are copied there first.
#   tools/build-mf2k.sh [OUTDIR] [--windows]
# --windows builds mf2k.exe with the MinGW-w64 cross compiler instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="build-mf2k"
windows=0
for a in "$@"; do
  case "$a" in
    --windows) windows=1 ;;
    *) out="$a" ;;
  esac
done
mkdir -p "$out"
out="$(cd "$out" && pwd)"
src="$root/third_party/mf2k/src"
program="$out/src/mf2k"
[ "$windows" -eq 1 ] && program="$out/src/mf2k.exe"
stamp="$out/src/.built-from"
# Rebuilt only when the sources changed.
sum=$(cd "$src" && find . -type f | LC_ALL=C sort | xargs cat | sha256sum | cut -d' ' -f1)
if [ -x "$program" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$sum-$windows" ]; then
  echo "$program"
  exit 0
fi
rm -rf "$out/src"
cp -r "$src" "$out/src"
# One include file is kept here under another name; the sources include it as
# openspec.inc, the name it is published under.
mv "$out/src/open_options.inc" "$out/src/openspec.inc"
jobs=$(nproc 2>/dev/null || echo 2)
cd "$out/src"
if [ "$windows" -eq 1 ]; then
  fc=x86_64-w64-mingw32-gfortran-posix
  # MinGW has no libc of its own to link (the makefile asks for -lc).
  make F77=$fc F90=$fc CC=x86_64-w64-mingw32-gcc-posix CFLAGS="-D_UF -O2" SYSLIBS= \
    F77FLAGS="-O2 -std=legacy -fallow-argument-mismatch -w -static" F90FLAGS="-O2 -w -static" \
    -j"$jobs" >build.log 2>&1 || { tail -n 30 build.log >&2; exit 1; }
  [ -f mf2k.exe ] || mv mf2k mf2k.exe
else
  make F77=gfortran F90=gfortran F77FLAGS="-O2 -std=legacy -fallow-argument-mismatch -w" \
    F90FLAGS="-O2 -w" -j"$jobs" >build.log 2>&1 || { tail -n 30 build.log >&2; exit 1; }
fi
# The makefile ignores a failed link: the program must be there.
[ -x "$program" ] || { tail -n 30 build.log >&2; echo "MODFLOW-2000 WAS NOT BUILT: $program" >&2; exit 1; }
echo "$sum-$windows" >"$stamp"
echo "$program"
