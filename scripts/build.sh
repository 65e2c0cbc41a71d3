#!/usr/bin/env bash
# Configures and builds every sub-build (native, windows, bench) in ./build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
jobs=$(nproc)
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
CMAKE_BUILD_PARALLEL_LEVEL=$jobs cmake --build "$root/build" -j "$jobs"
