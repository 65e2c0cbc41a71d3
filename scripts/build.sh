#!/usr/bin/env bash
# Configures and builds every sub-build (native, windows, bench) in ./build.
# Each stage says what it does as it begins; on a terminal the build shows its
# [n/m] progress, elsewhere (CI) a line with the latest progress at least
# every half minute. The whole output of each stage is kept in build/logs/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/steps.sh"
STEP_TOOL=build
step_say "checking the packages the build needs (scripts/deps.sh)"
"$root/scripts/deps.sh"
jobs=$(nproc)
step_run configure "configuring $root/build (cmake)" no \
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release
show=no
[ -t 1 ] && show=yes
step_run build "building (the native, 32-bit Windows and benchmark builds, $jobs jobs; a few minutes the first time)" \
  "$show" env CMAKE_BUILD_PARALLEL_LEVEL="$jobs" cmake --build "$root/build" -j "$jobs"
step_say "built, in $root/build (the output: $step_logs/build.log)"
