#!/usr/bin/env bash
# Builds the fuzz harnesses of fuzz/ with clang (build-fuzz, KV_FUZZ=ON) and
# runs each for SECONDS (default 600) on its seed corpus and kept regression
# inputs. An input that crashes, trips a sanitizer, hangs or allocates too
# much is written to build-fuzz/artifacts/<reader>/; keep it under
# fuzz/regressions/<reader>/ once fixed, so that every build replays it.
# Usage: tools/fuzz.sh [SECONDS] [READER...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)  # the harnesses work in scratch folders of their own: every path given is absolute
seconds=${1:-600}
shift || true
jobs=$(nproc 2>/dev/null || echo 2)
mkdir -p build-fuzz
# Runs of this script side by side (one per group of readers) build one at a time.
exec 9>build-fuzz/build.lock
flock 9
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_FUZZ=ON -DKV_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" >/dev/null
flock -u 9
readers=("$@")
if [ ${#readers[@]} -eq 0 ]; then
  for harness in build-fuzz/fuzz/*_fuzz; do readers+=("$(basename "$harness" _fuzz)"); done
fi
status=0
for reader in "${readers[@]}"; do
  corpus=$root/build-fuzz/corpus/$reader
  artifacts=$root/build-fuzz/artifacts/$reader
  mkdir -p "$corpus" "$artifacts"
  dirs=("$corpus" "$root/fuzz/corpus/$reader")
  [ -d "fuzz/regressions/$reader" ] && dirs+=("$root/fuzz/regressions/$reader")
  log=$root/build-fuzz/$reader.log
  if ASAN_OPTIONS=detect_leaks=1 "build-fuzz/fuzz/${reader}_fuzz" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -malloc_limit_mb=512 -artifact_prefix="$artifacts/" -print_final_stats=1 \
      "${dirs[@]}" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$reader: ${seconds} s, ${runs:-?} inputs, no finding"
  else
    status=1
    echo "$reader: FINDING - see $log and $artifacts/"
    grep -m1 -E "ERROR|runtime error|timeout|out-of-memory|malloc" "$log" || true
  fi
done
exit $status
