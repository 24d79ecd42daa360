#!/usr/bin/env bash
# Runs the whole KESTRAVIEW job on the example model in examples/tc3 (the
# MODFLOW-2000 test model tc3 with four heads made predictions).
#
# MODFLOW-2000 is the program named by the environment variable
# MODFLOW_COMMAND, else "mf2k" when it is on the PATH, else the real
# MODFLOW-2000 built from third_party/mf2k when gfortran is there
# (tools/build-mf2k.sh, into build/mf2k). Without any of them, the job runs
# with the MODFLOW-2000 stand-in that the tests use: its numbers are
# synthetic and say nothing about the model.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
jobs=$(nproc 2>/dev/null || echo 2)

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "$jobs" --target kestraview mf2k_standin

standin="$build/tests/standin/mf2k_standin"
if [ -n "${MODFLOW_COMMAND:-}" ]; then
  program="$MODFLOW_COMMAND"
  echo "MODFLOW-2000: $program (named in MODFLOW_COMMAND)"
elif command -v mf2k >/dev/null 2>&1; then
  program="$(command -v mf2k)"
  echo "MODFLOW-2000: $program (found on the PATH)"
elif command -v gfortran >/dev/null 2>&1 && program="$(bash "$root/tools/build-mf2k.sh" "$build/mf2k")"; then
  echo "MODFLOW-2000: $program (built from third_party/mf2k)"
else
  program="$standin"
  echo "No MODFLOW-2000 found (neither MODFLOW_COMMAND nor mf2k on the PATH, and no gfortran to build it)."
  echo "Using the MODFLOW-2000 STAND-IN $program:"
  echo "its simulated values, sensitivities and estimates are SYNTHETIC, not results of the model."
fi

work="$build/example-run"
rm -rf "$work"
mkdir -p "$work"
cp "$root"/examples/tc3/* "$work"/
echo "Working folder: $work"

status=0
(cd "$work" && KESTRAVIEW_MODFLOW="$program" "$build/kestraview" ex.kvn) || status=$?

echo
if [ "$status" -eq 0 ]; then
  echo "KESTRAVIEW finished. Listing: $work/KESTRAVIEW.OUT"
  echo "Prediction sensitivities: $(cd "$work" && ls PR_ex._sp? 2>/dev/null | tr '\n' ' ')"
  echo "Prediction uncertainty and worth of data: $(cd "$work" && ls PR_ex._pun PR_ex._pws PR_ex._ppc PR_ex._pwo PR_ex._pwc 2>/dev/null | tr '\n' ' ')"
  echo "Set summaries: $(cd "$work" && ls *._ob? *._pr? 2>/dev/null | tr '\n' ' ')"
  echo "Report: $work/KESTRAVIEW.html (summary for scripts: KESTRAVIEW.json; tables: *.csv)"
else
  echo "KESTRAVIEW ended with exit status $status; see $work/KESTRAVIEW.OUT"
fi
if [ "$program" = "$standin" ]; then
  echo "(MODFLOW-2000 stand-in used: the numbers are synthetic.)"
fi
exit "$status"
