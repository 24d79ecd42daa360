#!/usr/bin/env bash
# Makes docs/report.png, the picture of the report that the README shows: runs
# the bundled example with the MODFLOW-2000 stand-in (synthetic numbers, the
# same on every machine) and photographs build/example-run/KESTRAVIEW.html in
# a headless browser (Debian: apt-get install chromium-headless-shell). Run it
# by hand after the report's look has changed; no test writes under docs/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
browser="${KV_BROWSER:-$(command -v chromium-headless-shell || command -v chromium || true)}"
[ -n "$browser" ] || { echo "no headless browser (chromium-headless-shell or chromium) found" >&2; exit 1; }

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$root/build" -j 4 --target kestraview mf2k_standin > /dev/null
MODFLOW_COMMAND="$root/build/tests/standin/mf2k_standin" bash "$root/examples/run-example.sh" > /dev/null

sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)  # the browser's sandbox refuses to run as root
profile="$(mktemp -d)"
trap 'rm -rf "$profile"' EXIT
mkdir -p "$root/docs"
"$browser" "${sandbox[@]}" --headless --disable-gpu --hide-scrollbars --no-first-run \
  --host-resolver-rules="MAP * ~NOTFOUND" --user-data-dir="$profile" --virtual-time-budget=20000 \
  --window-size=1280,"${KV_SHOT_HEIGHT:-5000}" --screenshot="$root/docs/report.png" \
  "file://$root/build/example-run/KESTRAVIEW.html" > /dev/null 2>&1
echo "wrote $root/docs/report.png"
