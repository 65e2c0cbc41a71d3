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
# Each stage says what it does as it begins; the build's and the game run's
# whole output is kept in build/logs/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/win32
. "$root/scripts/steps.sh"
"$root/scripts/build.sh"
STEP_TOOL=demo
step_run wine-setup "setting up Wine for the 32-bit game (scripts/wine-setup.sh)" yes "$root/scripts/wine-setup.sh"
trap '"$root/scripts/wine-run.sh" --stop >/dev/null 2>&1 || true' EXIT
step_say "the sample game folder is $build/sample-game"
checker=$root/build/bench/bin/korvalin-check   # the Linux build, when the bench build is on
[ -x "$checker" ] || checker=$build/bin/korvalin-check.exe
step_run demo "running the demo game (under Wine: without korvalin, through the launcher, through the proxy; then korvalin-check)" yes \
  "$root/demo/run.sh" "$build/demo/korvalin-demo" "$build/sample-game" "$build/demo/run" "$checker"
