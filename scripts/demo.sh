#!/usr/bin/env bash
# Builds everything, then loads korvalin.dll into a small Windows process under
# Wine, in a demo game folder, and shows the log it wrote.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix}
bin="$root/build/win32/bin"
game="$root/demo"
rm -rf "$game"
mkdir -p "$game/korvalin"
cp "$bin/korvalin.dll" "$bin/loader.exe" "$game/"
cat > "$game/korvalin/korvalin.xml" <<'XML'
<?xml version="1.0"?>
<KORVALIN>
  <Configuration>
    <Debug>
      <Console>0</Console>
      <Log>1</Log>
    </Debug>
    <Modules>
      <Module name="SpeedAdjust" enable="1" ratio="1.5"/>
      <Module name="AFSPatch" enable="1">
        <PatchFolder>patch</PatchFolder>
      </Module>
    </Modules>
  </Configuration>
</KORVALIN>
XML
echo "demo: game folder $game"
(cd "$game" && wine loader.exe)
echo "demo: korvalin/log.txt says:"
if [ -f "$game/korvalin/log.txt" ]; then cat "$game/korvalin/log.txt"; else echo "(no log.txt)"; fi
