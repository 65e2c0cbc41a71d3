#!/usr/bin/env bash
# The demo's game run in a sample game folder made by the build:
# synthhost.exe runs the same short game twice, once as it is and once started
# through korvalin-launch.exe, which loads korvalin.dll into it before the
# game's own code runs; then synthhost-imports.exe (the same game importing
# dinput8.dll) runs it a third time, with the proxy dinput8.dll beside it,
# which brings korvalin.dll in; then korvalin\log.txt and the summary that
# korvalin-demo measures from the runs are printed. Last, korvalin-check
# reads the same folder, as a player would to see why a patch file is or is
# not taken.
#
#   demo/run.sh <korvalin-demo> <game folder> <output folder> <korvalin-check>
#
# The game folder holds synthhost.exe, synthhost-imports.exe (with
# synthhost-layout.dll), korvalin.dll, korvalin-launch.exe and the proxy
# dinput8.dll; the output folder receives what the runs printed (plain.txt,
# korvalin.txt, proxied.txt). The checker is the Linux build or
# korvalin-check.exe (run under Wine).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$1 game=$2 out=$3 checker=$4
mkdir -p "$out"
cd "$game"
rm -f korvalin/log.txt
mapfile -t commands < <("$tool" commands)

run() {  # run <output file> <what> <program and arguments...>
  local file=$1 what=$2 status=0
  shift 2
  echo "demo: the game run $what"
  "$root/scripts/wine-run.sh" "$@" "${commands[@]}" >"$file" 2>"$file.err" || status=$?
  if [ $status != 0 ] || [ "$(tail -n 1 "$file" | tr -d '\r')" != end ]; then
    echo "demo: the game run $what failed (exit $status); its last lines:" >&2
    tail -n 5 "$file" "$file.err" >&2
    exit 1
  fi
}

run "$out/plain.txt" "without korvalin: synthhost.exe" "$game/synthhost.exe"
run "$out/korvalin.txt" "with korvalin: korvalin-launch.exe synthhost.exe" \
  "$game/korvalin-launch.exe" synthhost.exe
rm -f korvalin/proxy-dinput8.txt
# The game that imports dinput8.dll, started as Steam or a shortcut would:
# Wine takes dinput8.dll from the game's folder (the proxy) with the override.
WINEDLLOVERRIDES="dinput8=n,b" run "$out/proxied.txt" \
  "with korvalin through the proxy dinput8.dll: synthhost-imports.exe" "$game/synthhost-imports.exe"
echo "demo: korvalin\\log.txt:"
if [ -f korvalin/log.txt ]; then
  tr -d '\r' <korvalin/log.txt | sed 's/^/  | /'
else
  echo "  (korvalin wrote no log.txt)"
fi
echo
"$tool" summary "$game" "$out/plain.txt" "$out/korvalin.txt" "$out/proxied.txt"

# The checker's two problems are expected here. The sample game's
# patch\Faces.afs\face_99.bin names entry 99 of an archive of 12 entries, there
# to show how an ignored patch file is reported. And the synthetic game lays
# the game's code out in memory when it starts, so its .exe files hold none of
# it on disk: the checker, which reads the files, finds no supported game
# build, while korvalin's own check in the running game finds the code it
# expects.
echo
echo "demo: korvalin-check on the sample game folder:"
check=("$checker" .)
case "$checker" in *.exe) check=("$root/scripts/wine-run.sh" "$checker" .) ;; esac
status=0
"${check[@]}" >"$out/check.txt" 2>&1 || status=$?
tr -d '\r' <"$out/check.txt" | sed 's/^/  | /'
if [ $status != 1 ] || ! grep -q "face_99.bin" "$out/check.txt" ||
   [ "$(grep -c '^  - ' "$out/check.txt")" != 2 ]; then
  echo "demo: korvalin-check ended with $status, not with 1 for its two expected problems" >&2
  exit 1
fi
echo "demo: the checker's problem with face_99.bin is there on purpose: the sample game's"
echo "      patch\\Faces.afs\\face_99.bin names entry 99 of Faces.afs, which has 12 entries, so the"
echo "      plug-in ignores it (the log has no \"Init patch file\" line for it) and the checker says why."
echo "demo: its problem with the game build is expected too: the synthetic game lays the game's code"
echo "      out in memory when it starts, so its .exe files hold none of it on disk; korvalin's own"
echo "      check in the running game found the code it expects (the log has no \"not as expected\" line)."
