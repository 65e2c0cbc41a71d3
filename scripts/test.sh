#!/usr/bin/env bash
# Builds everything and runs every test: the native unit tests (with
# AddressSanitizer and UBSan), the fuzzers' smoke runs, and the 32-bit Windows
# tests under Wine (native 32-bit Wine, or 32-bit Wine under qemu-i386 where
# the kernel runs no 32-bit code; scripts/wine-setup.sh says which). Each
# stage says what it does as it begins; the tests' whole output is kept in
# build/logs/test.log and ends with CTest's summary line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/steps.sh"
"$root/scripts/build.sh"
STEP_TOOL=test
# A failed Wine set-up does not stop the run: the native tests still run, and
# every Windows test fails with the cause.
step_run wine-setup "setting up Wine for the 32-bit Windows tests (scripts/wine-setup.sh)" yes \
  "$root/scripts/wine-setup.sh" ||
  step_say "every Windows test will fail with the cause above; the native tests run"
trap '"$root/scripts/wine-run.sh" --stop >/dev/null 2>&1 || true' EXIT
cd "$root/build"
step_run test "running the tests (ctest, $(nproc) at a time; the slowest take minutes under emulated Wine)" yes \
  ctest --output-on-failure -j "$(nproc)" "$@"
