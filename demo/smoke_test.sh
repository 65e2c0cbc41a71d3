#!/usr/bin/env bash
# The demo's game run on a copy of the sample game, with its figures checked:
# every loaded entry that has a patch file is served from it with equal
# bytes, the list files change 3 music and 2 stadium records, and the game's
# clock runs at the configured ratio of 2 (within 5%, as the two counter
# readings around the game's own reading bound it), 1 without korvalin.
#
#   demo/smoke_test.sh <korvalin-demo> <sample game> <work folder>
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$1 sample=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
cp -r "$sample" "$work/game" || { echo "FAIL: no sample game at $sample"; exit 1; }
output=$("$root/demo/run.sh" "$tool" "$work/game" "$work/out" 2>&1)
status=$?
echo "$output"
[ $status = 0 ] || { echo "FAIL: the demo's game run failed (exit $status)"; exit 1; }

failures=0
expect() {  # expect <text the output must hold>
  if ! grep -qF -- "$1" <<<"$output"; then
    echo "FAIL: the demo's output lacks: $1"
    failures=$((failures + 1))
  fi
}
expect "archive entries served from patch files: 2 of 2 (bytes compared)"
expect "Faces.afs entry 5: no patch file; 1650 bytes from the archive, bytes equal"
expect "patch files registered (\"Init patch file\" in the log): 2 of 3; not taken: Faces.afs\\face_99.bin"
expect "music records changed: 3 of 50"
expect "stadium records changed: 2 of 27"
expect "Module(LoadAfsHook) is enable"

# clock ratio: <with> as measured (configured 2; without korvalin <without>)
ratios=$(sed -n 's/^  clock ratio: \([0-9.]*\) as measured (configured 2; without korvalin \([0-9.]*\))$/\1 \2/p' <<<"$output")
if [ -z "$ratios" ]; then
  echo "FAIL: the demo's output has no clock ratio line"
  failures=$((failures + 1))
elif ! awk -v w="${ratios% *}" -v p="${ratios#* }" \
    'BEGIN { exit !(w >= 1.9 && w <= 2.1 && p >= 0.95 && p <= 1.05) }'; then
  echo "FAIL: clock ratios $ratios (with, without korvalin), expected 2 and 1 within 5%"
  failures=$((failures + 1))
fi
[ $failures = 0 ] && echo "PASS" || exit 1
