#!/usr/bin/env bash
# Builds everything, then loads the 32-bit korvalin.dll into the 32-bit
# synthetic game under Wine, in a demo game folder, and shows the log it wrote.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
"$root/scripts/wine-setup.sh"
trap '"$root/scripts/wine-run.sh" --stop >/dev/null 2>&1 || true' EXIT
bin="$root/build/win32/bin"
game="$root/demo"
rm -rf "$game"
mkdir -p "$game/korvalin"
cp "$bin/korvalin.dll" "$bin/synthhost.exe" "$game/"
cat > "$game/korvalin/music.xml" <<'XML'
<?xml version="1.0"?>
<KORVALIN>
  <MusicSelector>
    <Music index="7" name="Opening Night" artist="The Demo Band"/>
    <Music name="Second Half"/>
  </MusicSelector>
</KORVALIN>
XML
cat > "$game/korvalin/korvalin.xml" <<'XML'
<?xml version="1.0"?>
<KORVALIN>
  <Configuration>
    <Debug>
      <Console>0</Console>
      <Log>1</Log>
    </Debug>
    <Modules>
      <Module name="MusicSelector" enable="1" config="music.xml"/>
      <Module name="SpeedAdjust" enable="1" ratio="1.5"/>
      <Module name="AFSPatch" enable="1">
        <PatchFolder>patch</PatchFolder>
      </Module>
    </Modules>
  </Configuration>
</KORVALIN>
XML
echo "demo: game folder $game"
# The synthetic game: the stadium name lookup and the music table before
  # and after the plug-in is loaded, and the game's clock against the real one.
(cd "$game" && "$root/scripts/wine-run.sh" "$game/synthhost.exe" \
   "echo before the plug-in:" "run 11 eax=12" "text [0x1900004]" "dump 0x013218F8 24" \
   load \
   "echo after the plug-in:" "run 11 eax=12" "text [0x1900004]" "dump 0x013218F8 24" \
   "text [0x013218FC]" "text [0x01321900]" qpc)
echo "demo: korvalin/log.txt says:"
if [ -f "$game/korvalin/log.txt" ]; then cat "$game/korvalin/log.txt"; else echo "(no log.txt)"; fi
