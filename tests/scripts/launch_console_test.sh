#!/usr/bin/env bash
# korvalin-launch started with a console of its own, as a double-click starts
# it: under a pseudo-terminal Wine gives the launcher a console that no other
# program shares. A failure then shows the reason and what to do and waits
# for a key, so that the window does not close before the player read it;
# the exit codes stay as they are.
#
#   tests/scripts/launch_console_test.sh <folder of the built programs> <work folder>
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Waits up to $2 seconds for the file $1 to exist, or to hold the text $3.
wait_for() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    if [ -z "${3:-}" ]; then [ -f "$1" ] && return 0; else grep -qF -- "$3" "$1" 2>/dev/null && return 0; fi
    sleep 0.1
  done
  return 1
}

# case <name> <exit code> <prepare command> <text>...: the launcher in a game
# folder with synthhost.exe and korvalin.dll, after <prepare command> ran
# there; the texts must all be on its console.
case_() {
  local name=$1 code=$2 prepare=$3
  shift 3
  local game=$work/$name
  mkdir -p "$game"
  cp "$bin/korvalin-launch.exe" "$bin/synthhost.exe" "$bin/korvalin.dll" "$game/"
  (cd "$game" && eval "$prepare")
  local in=$work/$name.in out=$work/$name.out rc=$work/$name.rc
  mkfifo "$in"
  # Wide rows, so that no line of the launcher wraps. The shell stays, as the
  # leader of the terminal's foreground group, whichever shell $SHELL names:
  # wine-run.sh then runs as one program of that group, as when a script
  # started on a terminal runs it.
  (cd "$game" && script -qfec "stty cols 400; '$root/scripts/wine-run.sh' ./korvalin-launch.exe; exit \$?" \
     /dev/null <"$in" >"$out" 2>&1; echo $? >"$rc") &
  exec 7>"$in"
  if ! wait_for "$out" 120 "Press a key to close this window."; then
    fail "$name: no 'Press a key' on the console: $(tr -d '\r' <"$out")"
  else
    sleep 1
    [ -f "$rc" ] && fail "$name: the launcher ended without waiting for a key"
  fi
  printf x >&7
  wait_for "$rc" 30 || fail "$name: the launcher did not end after the key"
  exec 7>&-
  wait
  [ "$(cat "$rc" 2>/dev/null)" = "$code" ] || fail "$name: exit code $(cat "$rc" 2>/dev/null), not $code"
  local text
  for text in "$@"; do
    tr -d '\r' <"$out" | grep -qF -- "$text" || fail "$name: '$text' not on the console: $(tr -d '\r' <"$out")"
  done
}

case_ dll-missing 5 "rm korvalin.dll" \
  "korvalin-launch: korvalin.dll is missing: expected at " \
  "What to do: Put korvalin.dll from the korvalin package back beside korvalin-launch.exe. If an antivirus program took it, restore it from the quarantine and allow it."
case_ two-programs 2 "cp synthhost.exe other.exe" \
  "korvalin-launch: more than one program beside the launcher (" \
  "What to do: Put korvalin-launch.exe in the game's folder, or name the game's program with game= in korvalin-launch.ini beside it."

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all cases passed"
