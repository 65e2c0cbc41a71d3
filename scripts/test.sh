#!/usr/bin/env bash
# Builds everything and runs every test: the native unit tests (with
# AddressSanitizer and UBSan), the fuzzers' smoke runs, and the Windows tests
# under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix}
# The first start of Wine makes its prefix; do it once, before the tests.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "test: preparing the Wine prefix in $WINEPREFIX"
  timeout 300 /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
  timeout 60 wineserver -w || true
fi
cd "$root/build"
ctest --output-on-failure -j "$(nproc)" "$@"
