#!/usr/bin/env bash
# Opens the report of the bundled example (run with the MODFLOW-2000 stand-in),
# of the recorded tc2 job (replayed: heads and drain flows as predictions,
# candidates), of the example with nonlinear limits and of a run that ends with
# errors in a headless browser: the page loads with no console message and no
# network request, every chart has drawn its marks, and a screenshot of each is
# kept beside this test's scratch folder.
# Usage: browser_test.sh <kestraview> <stand-in> <dom_marks> <browser> <source dir> <scratch dir> <replay>
set -euo pipefail
kestraview=$1 standin=$2 dom_marks=$3 browser=$4 source=$5 scratch=$6 replay=$7
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$scratch" && mkdir -p "$scratch"
sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)  # the browser's sandbox refuses to run as root

# Loads the page once for its DOM, console and network log, once for the screenshot.
open_page() {  # <folder> <name>
  local dir=$1 name=$2
  local common=("${sandbox[@]}" --headless --disable-gpu --no-first-run --hide-scrollbars
                --host-resolver-rules="MAP * ~NOTFOUND" --virtual-time-budget=20000
                --user-data-dir="$dir/profile")
  "$browser" "${common[@]}" --enable-logging=stderr --v=0 --log-net-log="$dir/net.json" \
    --dump-dom "file://$dir/KESTRAVIEW.html" > "$dir/dom.html" 2> "$dir/browser.log" ||
    fail "$name: the browser ended with status $?"
  "$browser" "${common[@]}" --window-size=1280,4600 --screenshot="$scratch/$name.png" \
    "file://$dir/KESTRAVIEW.html" > /dev/null 2>&1 || fail "$name: no screenshot"
  if grep -q 'CONSOLE' "$dir/browser.log"; then
    fail "$name: console messages:"; grep 'CONSOLE' "$dir/browser.log"
  fi
  if grep -Eo '"url":"(https?|wss?|ftp)://[^"]*' "$dir/net.json"; then fail "$name: network requests (above)"; fi
  [ -s "$scratch/$name.png" ] || fail "$name: the screenshot is empty"
}

# Checks that the charts drawn are exactly `expected` ("id marks" lines, "-" for none),
# and that the page says all of them finished.
expect_charts() {  # <folder> <name> <expected>
  local dir=$1 name=$2 expected=$3
  local found
  found=$("$dom_marks" "$dir/dom.html")
  if [ "$found" != "$expected" ]; then
    fail "$name: marks per chart"; echo "expected:"; echo "$expected"; echo "found:"; echo "$found"
  fi
  local charts
  charts=$(printf '%s\n' "$expected" | grep -c . || true)
  grep -q "data-charts-rendered=\"$charts\"" "$dir/dom.html" || fail "$name: not every chart finished"
}

run_example() {  # <folder> [environment...]
  local dir=$1; shift
  mkdir -p "$dir" && cp "$source"/examples/tc3/* "$dir"/
  (cd "$dir" && env KESTRAVIEW_MODFLOW="$standin" "$@" "$kestraview" ex.kvn > kestraview.console 2>&1) || true
}

# The example: 12 parameters, 4 predictions, 28 calibration heads.
run_example "$scratch/example"
open_page "$scratch/example" example
expect_charts "$scratch/example" example "$(cat <<'MARKS'
css 12
calibration-correlation 144
correlation 144
intervals 16
prediction 58
worth 16
fit 58
normal 28
estimates 24
cooks 35
MARKS
)"
# (css: a bar per parameter; each correlation matrix: 12 x 12 cells; intervals: two bars, a tick and the
#  simultaneous interval per prediction; prediction: 3 x 12 sensitivities, 12 contributions and the
#  10 data that matter most to the one chosen; worth: 4 values, 4 gaps and 8 labels; fit: 28 points
#  in each plot, the zero line and the 1:1 line; normal: a point per calibration head; estimates: an
#  interval and a dot per parameter; cooks: a bar per calibration datum, 28 heads and 6 prior
#  equations, and the line of 4/n.)
grep -q 'Normal termination' "$scratch/example/dom.html" || fail "example: no normal termination shown"

# tc2 with what the real model wrote: 10 parameters, 4 head and 1 drain-flow
# predictions, 2 CANDIDATE sets. The intervals have a panel per kind of
# quantity, each in its unit.
mkdir -p "$scratch/tc2" && cp -r "$source"/tests/data/mf2k-jobs/tc2/run "$source"/tests/data/mf2k-jobs/tc2/data "$scratch/tc2"/
(cd "$scratch/tc2/run" && env KESTRAVIEW_MODFLOW="$replay" KV_REPLAY_DIR="$source/tests/data/mf2k-jobs/tc2/recorded" \
   "$kestraview" tc2.kvn > kestraview.console 2>&1) || fail "tc2: the replayed job failed"
open_page "$scratch/tc2/run" tc2
expect_charts "$scratch/tc2/run" tc2 "$(cat <<'MARKS'
css 10
calibration-correlation 104
correlation 104
intervals 20
prediction 54
worth 50
fit 88
normal 43
estimates 20
cooks 44
MARKS
)"
# (each correlation matrix: 10 x 10 cells and two pairs outlined with their value; intervals: 4 marks
#  for each of the 5 predictions, in two panels; normal: the 43 calibration observations; estimates:
#  10 intervals and estimates, log-transformed ones on their own log-scale panel; cooks: 43 bars and
#  the line of 4/n.)
grep -qF "log-transformed (log scale)" "$scratch/tc2/run/dom.html" || fail "tc2: no log-scale panel of estimates"
for title in 'Heads (m)' 'Drain flows (m³/d)' 'interval limit minus simulated value (m³/d)' 'NEWHEADS (candidates)'; do
  grep -qF "$title" "$scratch/tc2/run/dom.html" || fail "tc2: no \"$title\" in the charts"
done

# The example with the nonlinear limits of two predictions, whose CI-UPPER and
# SCI-UPPER searches fail at their first model run (exit status 4): the marks of
# the other limits beside the linear intervals, filled where the search
# converged and hollow where not, and the table of the limits with how each ended.
mkdir -p "$scratch/nonlinear" && cp "$source"/examples/tc3/* "$scratch/nonlinear"/
status=0
(cd "$scratch/nonlinear" && env KESTRAVIEW_MODFLOW="$standin" KV_STANDIN_FAIL=stop KV_STANDIN_FAIL_CASE=PR_ \
   KV_STANDIN_FAIL_FOLDER=CI-UPPER "$kestraview" --nonlinear=head-5,head-27 ex.kvn > kestraview.console 2>&1) || status=$?
[ "$status" -eq 4 ] || fail "nonlinear: the run ended with exit status $status, not 4"
open_page "$scratch/nonlinear" nonlinear
expect_charts "$scratch/nonlinear" nonlinear "$(cat <<'MARKS'
css 12
calibration-correlation 144
correlation 144
intervals 24
prediction 58
worth 16
fit 58
normal 28
estimates 24
cooks 35
MARKS
)"
# (intervals: the example's 16 and the 8 nonlinear limits that have a value: CI-LOWER, PI-LOWER,
#  PI-UPPER and SCI-LOWER of each of the two predictions.)
marks=$(grep -Eo '<path aria-label="nl_(ci|pi|sci)_(lo|hi): [^>]*>' "$scratch/nonlinear/dom.html" || true)
[ "$(printf '%s\n' "$marks" | grep -c 'fill="#fff"')" -gt 0 ] || fail "nonlinear: no hollow mark of a limit not converged"
[ "$(printf '%s\n' "$marks" | grep -vc 'fill="#fff"')" -gt 0 ] || fail "nonlinear: no filled mark of a converged limit"
for kind in ci pi sci; do
  printf '%s\n' "$marks" | grep -q "aria-label=\"nl_${kind}_lo:" || fail "nonlinear: no mark of the nonlinear ${kind}_low"
done
for text in 'linear and nonlinear' 'nonlinear lower' 'simultaneous confidence' '— (failed)' '(not converged)' \
            'PR_ex_nonlinear.csv' 'a nonlinear limit failed (exit status 4)'; do
  grep -qF "$text" "$scratch/nonlinear/dom.html" || fail "nonlinear: no \"$text\" on the page"
done

# A run whose model writes nothing: the report opens with the error, and has no chart.
run_example "$scratch/error" KV_STANDIN_FAIL=silent
open_page "$scratch/error" error
expect_charts "$scratch/error" error ""
grep -q "The run ended with errors (exit status 3)" "$scratch/error/dom.html" || fail "error: no error banner"
grep -q 'ERROR RUNNING MODFLOW CASE - 500 BLOCK - STOPPING (KESTRAVIEW)' "$scratch/error/dom.html" ||
  fail "error: the error of the listing is not shown"

echo "screenshots: $scratch/example.png $scratch/tc2.png $scratch/nonlinear.png $scratch/error.png"
[ "$failures" -eq 0 ]
