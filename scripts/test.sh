#!/usr/bin/env bash
# Builds everything and runs every test: the native unit tests (with
# AddressSanitizer and UBSan), the fuzzers' smoke runs, and the Windows tests
# under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
. "$root/scripts/wine-env.sh"
cd "$root/build"
ctest --output-on-failure -j "$(nproc)" "$@"
