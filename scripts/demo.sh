#!/usr/bin/env bash
# Builds everything, then loads korvalin.dll into a small Windows process under
# Wine, in a demo game folder, and shows the log it wrote.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
. "$root/scripts/wine-env.sh"
bits=32
bin="$root/build/win32/bin"
if ! timeout 60 wine "$bin/wineprobe.exe" >/dev/null 2>&1; then
  echo "demo: this machine cannot run 32-bit Windows programs; using the 64-bit build of the plug-in"
  bits=64
  bin="$root/build/win64/bin"
fi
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
(cd "$game" && "$root/scripts/wine-run.sh" "$bits" "$game/loader.exe")
echo "demo: korvalin/log.txt says:"
if [ -f "$game/korvalin/log.txt" ]; then cat "$game/korvalin/log.txt"; else echo "(no log.txt)"; fi
