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
# Then the example commands of the README, docs/modding.md and the player's
# guide run as written on copies of the sample game (below).
#
#   demo/smoke_test.sh <korvalin-demo> <sample game> <work folder> <korvalin-check>
#                      <folder of the Windows tools> <folder of the Linux tools>
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$1 sample=$2 work=$3 checker=$4 win32_tools=$5 linux_tools=$6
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
# --- the docs' example commands, as written ---
# The README's and docs/modding.md's commands on the sample game, run from a
# folder laid out as the checkout after scripts/demo.sh (the Linux tools of
# the bench build, a copy of the sample game); the player's guide's commands
# for the game's folder, run under Wine in a copy of the sample game whose
# Faces.afs is also img\X.afs, the guide's archive.
# The commands of code blocks (indented by 4) that start with <pattern>, each
# once, without the words that follow them after a wider gap.
docs_commands() {  # docs_commands <pattern> <file>...
  grep -h -E "^    $1" "${@:2}" | sed -E 's/^ +//; s/ {2,}.*$//' | awk '!seen[$0]++'
}
if [ ! -x "$linux_tools/korvalin-check" ] || [ ! -x "$linux_tools/korvalin-afs" ]; then
  echo "FAIL: no Linux korvalin-check and korvalin-afs in $linux_tools (the bench build) for the README's commands"
  failures=$((failures + 1))
else
  mkdir -p "$work/checkout/build/win32" "$work/checkout/build/bench"
  ln -s "$linux_tools" "$work/checkout/build/bench/bin"
  cp -r "$sample" "$work/checkout/build/win32/sample-game"
  ran_readme=0
  while IFS= read -r line; do
    ran_readme=$((ran_readme + 1))
    got=$(cd "$work/checkout" && bash -c "$line" 2>&1)
    status=$?
    if [ $status -gt 1 ] || [ -z "$got" ]; then
      echo "FAIL: the docs' command '$line' ended with $status:"
      echo "$got"
      failures=$((failures + 1))
    fi
    # The README says what the checker finds in the sample game.
    case "$line" in
      "build/bench/bin/korvalin-check build/win32/sample-game")
        grep -qF "Problems (2)" <<<"$got" || { echo "FAIL: '$line' does not print Problems (2):"; echo "$got"; failures=$((failures + 1)); } ;;
    esac
  done < <(docs_commands "build/bench/bin/korvalin-" "$root/README.md" "$root/docs/modding.md")
  [ $ran_readme -ge 3 ] ||
    { echo "FAIL: only $ran_readme of the docs' commands on the sample game were found"; failures=$((failures + 1)); }
fi

guide_game=$work/guide-game
cp -r "$sample" "$guide_game"
cp "$guide_game/img/Faces.afs" "$guide_game/img/X.afs"
cp "$win32_tools/korvalin-check.exe" "$win32_tools/korvalin-afs.exe" "$guide_game/"
ran=0
while IFS= read -r line; do
  ran=$((ran + 1))
  read -r -a words <<<"${line#wine }"
  got=$(cd "$guide_game" && "$root/scripts/wine-run.sh" "${words[@]}" 2>&1)
  status=$?
  if [ $status -gt 1 ] || [ -z "$got" ]; then
    echo "FAIL: the player's guide's command '$line' ended with $status:"
    echo "$got"
    failures=$((failures + 1))
  fi
done < <(docs_commands "(wine )?korvalin-(check|afs)\\.exe [^ ]" "$root/docs/player-guide.md")
[ $ran -ge 3 ] || { echo "FAIL: only $ran of the player's guide's commands were found"; failures=$((failures + 1)); }
[ -f "$guide_game/korvalin/patch/X.afs/X_3.bin" ] ||
  { echo "FAIL: the player's guide's extract wrote no korvalin\\patch\\X.afs\\X_3.bin"; failures=$((failures + 1)); }
echo "the docs' example commands: ${ran_readme:-0} on the sample game, $ran of the player's guide under Wine"

[ $failures = 0 ] && echo "PASS" || exit 1
