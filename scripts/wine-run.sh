#!/usr/bin/env bash
# Runs a Windows test program under Wine: `wine-run.sh 32|64 program.exe args...`.
# Some machines cannot run 32-bit code at all (their kernel refuses 32-bit
# processes, and Wine's 32-bit loader is one). There the 32-bit tests are
# reported as skipped (exit 77) rather than failed; the 64-bit build of the
# same tests still runs.
set -u
bits=$1; shift
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine}
if [ "$bits" = 64 ]; then
  exec /usr/lib/wine/wine64 "$@"
fi
marker="$WINEPREFIX/.korvalin-wine32"
if [ ! -f "$marker" ]; then
  probe="$(dirname "$1")/wineprobe.exe"
  if timeout 60 wine "$probe" >/dev/null 2>&1; then echo ok > "$marker"; else echo no > "$marker"; fi
fi
if [ "$(cat "$marker")" != ok ]; then
  echo "skipped: this machine cannot run 32-bit Windows programs under Wine"
  exit 77
fi
exec wine "$@"
