#!/usr/bin/env bash
# Builds everything and runs every test: the native unit tests (with
# AddressSanitizer and UBSan), the fuzzers' smoke runs, and the 32-bit Windows
# tests under Wine (native 32-bit Wine, or 32-bit Wine under qemu-i386 where
# the kernel runs no 32-bit code; scripts/wine-setup.sh says which).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
# A failed Wine set-up does not stop the run: the native tests still run, and
# every Windows test fails with the cause.
"$root/scripts/wine-setup.sh" || true
trap '"$root/scripts/wine-run.sh" --stop >/dev/null 2>&1 || true' EXIT
cd "$root/build"
ctest --output-on-failure -j "$(nproc)" "$@"
