#!/usr/bin/env bash
# Runs the README's examples as a reader does, with the real MODFLOW-2000:
# every code block marked "<!-- readme-example: file PATH -->" is written to
# PATH, every block marked "<!-- readme-example: run -->" is run as written
# (with <source> the source folder), in README order, in one fresh folder,
# with the built kestraview and mf2k on the PATH. Each run must end with
# status 0 and "NORMAL TERMINATION OF KESTRA-VIEW".
#   readme_examples.sh SOURCE_DIR KESTRAVIEW MF2K
# Exit 77 (skipped) without the real model, unless KV_REQUIRE_REAL_MODEL=1.
set -euo pipefail
source_dir="$1"
kestraview="$2"
mf2k="${3:-}"
if [ -z "$mf2k" ] || [ ! -x "$mf2k" ]; then
  if [ "${KV_REQUIRE_REAL_MODEL:-}" = "1" ]; then
    echo "FAILED: the real MODFLOW-2000 was not built" >&2
    exit 1
  fi
  echo "SKIPPED: no real MODFLOW-2000 (it is built from third_party/mf2k with gfortran)"
  exit 77
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/kv_readme.XXXXXX")"
trap 'rm -rf "$work"' EXIT
bin="$work/bin"
mkdir -p "$bin"
ln -s "$kestraview" "$bin/kestraview"
ln -s "$mf2k" "$bin/mf2k"
export PATH="$bin:$PATH"
unset KESTRAVIEW_MODFLOW

# The marked blocks, one after another: "file PATH" or "run", then the block's
# lines without the indentation of its fence, then a line "@@end".
awk '
  /<!-- readme-example: / { sub(/.*<!-- readme-example: /, ""); sub(/ -->.*/, ""); kind = $0; next }
  kind != "" && !inblock && /^ *```/ { match($0, /^ */); indent = RLENGTH; inblock = 1; print kind; next }
  inblock && /^ *```/ { print "@@end"; inblock = 0; kind = ""; next }
  inblock { print substr($0, indent + 1) }
' "$source_dir/README.md" >"$work/blocks"

runs=0
files=0
kind=""
body=""
while IFS= read -r line; do
  if [ -z "$kind" ]; then kind="$line"; body=""; continue; fi
  if [ "$line" != "@@end" ]; then body+="$line"$'\n'; continue; fi
  case "$kind" in
    file\ *)
      path="$work/${kind#file }"
      mkdir -p "$(dirname "$path")"
      printf '%s' "$body" >"$path"
      files=$((files + 1))
      ;;
    run)
      runs=$((runs + 1))
      script="${body//<source>/$source_dir}"
      echo "=== README example, run $runs:"
      printf '%s' "$body"
      status=0
      (cd "$work" && bash -e -c "$script") >"$work/console.$runs" 2>&1 || status=$?
      if [ "$status" -ne 0 ]; then
        cat "$work/console.$runs"
        echo "FAILED: run $runs of the README ended with status $status" >&2
        exit 1
      fi
      if grep -q 'kestraview' <<<"$body" && ! grep -q 'NORMAL TERMINATION OF KESTRA-VIEW' "$work/console.$runs"; then
        cat "$work/console.$runs"
        echo "FAILED: run $runs of the README did not end with NORMAL TERMINATION" >&2
        exit 1
      fi
      # The replacement file of the program name file's example reaches the predictions-only case.
      if grep -q 'kestraview tc1future.kvn' <<<"$body" &&
         ! grep -qi '^wel .*83 .*\.\./data/tc1_future\.wel' "$work/tc1job/run/PR_tc1.NAM"; then
        echo "FAILED: the predictions-only case of tc1future.kvn does not cite ../data/tc1_future.wel" >&2
        exit 1
      fi
      if grep -q 'WARNING' "$work/console.$runs"; then
        grep 'WARNING' "$work/console.$runs"
        echo "FAILED: run $runs of the README warns" >&2
        exit 1
      fi
      ;;
    windows-*)
      ;;  # run by tools/test-windows.sh under wine
    *)
      echo "FAILED: unknown README example block \"$kind\"" >&2
      exit 1
      ;;
  esac
  kind=""
done <"$work/blocks"
if [ "$runs" -eq 0 ] || [ "$files" -eq 0 ]; then
  echo "FAILED: no marked examples found in $source_dir/README.md" >&2
  exit 1
fi

# What the complete example says the run gives.
run="$work/tc1job/run"
for f in PR_tc1._spp PR_tc1._pun PR_tc1._pws PR_tc1._ppc PR_tc1._pwo OB_tc1._obw PR_tc1._prw \
         ../data/OB_tc1.ohd ../data/PR_tc1.ohd ../data/PE_tc1.sen; do
  [ -s "$run/$f" ] || { echo "FAILED: the example left no $f" >&2; exit 1; }
done
for n in 4.12 5.12 6.12 7.12; do
  grep -q "NOTE: $n OF ../data/tc1.ohd IS NOW COMPARED AS A HEAD, NOT A HEAD CHANGE" "$work/tc1job/run/KESTRAVIEW.OUT" ||
    { echo "FAILED: the listing has no note on $n" >&2; exit 1; }
done
echo "README examples: $files files, $runs runs, all ended normally with the real MODFLOW-2000"
