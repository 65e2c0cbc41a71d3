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
  echo "demo: this machine cannot run 32-bit Windows programs; the synthetic game"
  echo "demo: cannot run here, so a 64-bit build of the plug-in is loaded by a plain program"
  bits=64
  bin="$root/build/win64/bin"
fi
game="$root/demo"
rm -rf "$game"
mkdir -p "$game/korvalin"
cp "$bin/korvalin.dll" "$bin/loader.exe" "$game/"
[ "$bits" = 32 ] && cp "$bin/synthhost.exe" "$game/"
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
if [ "$bits" = 32 ]; then
  # The synthetic game: the stadium name lookup and the music table before
  # and after the plug-in is loaded, and the game's clock against the real one.
  (cd "$game" && "$root/scripts/wine-run.sh" 32 "$game/synthhost.exe" \
     "echo before the plug-in:" "run 11 eax=12" "text [0x1900004]" "dump 0x013218F8 24" \
     load \
     "echo after the plug-in:" "run 11 eax=12" "text [0x1900004]" "dump 0x013218F8 24" \
     "text [0x013218FC]" "text [0x01321900]" qpc)
else
  (cd "$game" && "$root/scripts/wine-run.sh" 64 "$game/loader.exe")
fi
echo "demo: korvalin/log.txt says:"
if [ -f "$game/korvalin/log.txt" ]; then cat "$game/korvalin/log.txt"; else echo "(no log.txt)"; fi
