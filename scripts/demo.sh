#!/usr/bin/env bash
# The demo: builds everything, then runs the 32-bit synthetic game under
# 32-bit Wine in the sample game folder that the build made
# (build/win32/sample-game: archives in img\, korvalin\korvalin.xml with every
# module on, list files, patch files). The same short game runs three times:
# without korvalin, started through korvalin-launch.exe, and through the proxy
# dinput8.dll; the demo prints korvalin\log.txt and a summary measured from
# the runs: archive entries served from patch files (bytes compared), music and
# stadium records changed, and the game clock's ratio. Then korvalin-check
# reads the sample game folder; of the two problems it reports,
# patch\Faces.afs\face_99.bin (an entry the archive does not have) is there on
# purpose, and the game build is expected: the synthetic game's .exe files hold
# none of the game's code on disk.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/win32
log=$(mktemp)
echo "demo: building (scripts/build.sh; a few minutes the first time)"
if ! "$root/scripts/build.sh" >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "demo: the build failed (the whole output: $log)" >&2
  exit 1
fi
rm -f "$log"
"$root/scripts/wine-setup.sh" >/dev/null
trap '"$root/scripts/wine-run.sh" --stop >/dev/null 2>&1 || true' EXIT
echo "demo: the sample game folder is $build/sample-game"
checker=$root/build/bench/bin/korvalin-check   # the Linux build, when the bench build is on
[ -x "$checker" ] || checker=$build/bin/korvalin-check.exe
"$root/demo/run.sh" "$build/demo/korvalin-demo" "$build/sample-game" "$build/demo/run" "$checker"
