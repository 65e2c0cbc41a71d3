#!/usr/bin/env bash
# The demo's game run on a copy of the sample game, with its figures checked:
# korvalin.dll is in the game before the game's main begins (the launcher,
# and a third run through the proxy dinput8.dll, with the same figures);
# every loaded entry that has a patch file is served from it with equal bytes
# (and none is without korvalin), the one without a patch file comes from the
# archive; the list files change 3 music and 2 stadium records; the game's
# clock runs at the configured ratio of 2 (within 5%, as the two real counter
# readings around the game's own reading bound it), and at 1 without korvalin.
#
#   demo/smoke_test.sh <korvalin-demo> <sample game> <work folder> <korvalin-check>
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$1 sample=$2 work=$3 checker=$4
rm -rf "$work"
mkdir -p "$work"
cp -r "$sample" "$work/game" || { echo "FAIL: no sample game at $sample"; exit 1; }
output=$("$root/demo/run.sh" "$tool" "$work/game" "$work/out" "$checker" 2>&1)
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
expect "korvalin.dll in the game's process before the game's main began: yes (without korvalin: no)"
expect "archive entries served from patch files: 2 of 2, bytes compared (without korvalin: 0)"
expect "Faces.afs entry 3: 5000 bytes, equal to patch\\Faces.afs\\face_3.bin"
expect "Sound.afs entry 2: 3000 bytes, equal to patch\\Sound.afs\\anthem_2.adx"
expect "Faces.afs entry 5 (no patch file): 1650 bytes, equal to the archive's entry"
expect "patch files taken (the log's \"Init patch file\" lines): 2 of 3; not taken: Faces.afs\\face_99.bin (Faces.afs has no entry 99)"
expect "music records changed: 3 of 50"
expect "record 0: \"Host Title 00\" by \"Host Artist 00\", index 100  ->  \"Opening Night\" by \"The Demo Band\", index 7"
expect "stadium records changed: 2 of 27"
expect "record 1: \"Host Stadium 01\" in Host City 01, 10001 seats  ->  \"Riverside Ground\" in Rivertown, 18500 seats"
expect "| Module(LoadAfsHook) is enable"
expect "| AfsTrace: Load Faces.afs:3"
expect "through dinput8.dll (the proxy, no launcher): korvalin.dll in the game's process before the game's main began: yes; archive entries and tables as through the launcher: yes"
expect "korvalin\\proxy-dinput8.txt: korvalin-proxy dinput8.dll: korvalin.dll loaded from "
expect "demo: korvalin-check on the sample game folder:"
expect "entry 3 <- face_3.bin, 5000 bytes (the archive's: 1350)"
expect "not used: face_99.bin: index out of range (the archive has 12 entries, 0 to 11)"
expect "demo: the checker's problem with face_99.bin is there on purpose: the sample game's"
expect "no executable in the game folder is the game build korvalin supports"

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
