#!/usr/bin/env bash
# The size of korvalin-check's page and the time headless Chromium takes to
# load and lay it out, for a game folder with one archive of 10,000 entries
# (400 patch files in five mods, the overlaps shadowed), beside a page of
# 100 entries in the same run, and with the entries that the page folds
# opened. Figures, not a test.
#
#   bench/check_page_bench.sh <korvalin-check> <work folder> [entries]
set -euo pipefail
checker=$(cd "$(dirname "$1")" && pwd)/$(basename "$1") work=$2 entries=${3:-10000}
browser=$(command -v chromium || command -v chromium-browser) || { echo "chromium is not installed"; exit 1; }
rm -rf "$work"
make_game() {  # make_game <folder> <entries>
mkdir -p "$1/img" "$1/korvalin"
printf 'MZ' >"$1/game.exe"
python3 - "$1" "$2" <<'PY'
import os, struct, sys
game, n = sys.argv[1], int(sys.argv[2])
table = 8 + 8 * n
start = (table // 2048 + 1) * 2048
with open(os.path.join(game, "img", "Big.afs"), "wb") as f:
    f.write(b"AFS\0" + struct.pack("<I", n))
    for i in range(n):
        f.write(struct.pack("<II", start + 2048 * i, 1000 + i % 1000))
    f.write(b"\0" * (start - table))
    f.truncate(start + 2048 * n)
mods = ["mod%d" % m for m in range(5)]
for m, mod in enumerate(mods):
    folder = os.path.join(game, "korvalin", mod, "Big.afs")
    os.makedirs(folder)
    # Each mod replaces 80 entries; the last 20 of each overlap the next mod's.
    for i in range(80):
        entry = (m * 60 + i) * 7 % n
        with open(os.path.join(folder, "kit_%d.bin" % entry), "wb") as p:
            p.write(b"k" * (500 + i))
with open(os.path.join(game, "korvalin", "korvalin.xml"), "w") as x:
    x.write("<KORVALIN><Configuration><Modules><Module name=\"AFSPatch\" enable=\"1\">"
            + "".join("<PatchFolder>%s</PatchFolder>" % m for m in mods)
            + "</Module></Modules></Configuration></KORVALIN>\n")
PY
}
# A copy of the page that records, at its load event and after a forced
# layout, the milliseconds since the navigation began; with "opened", the
# folded entries are opened first, as a filter shows them.
measure() {  # measure <page> [opened]
  local copy=$work/measured.html open=
  [ "${2:-}" != opened ] || open='var r=document.querySelectorAll("details");for(var k=0;k<r.length;k++)r[k].open=true;'
  sed "s|</body></html>|<script>addEventListener(\"load\",function(){${open}document.body.offsetHeight;document.title=\"ms \"+Math.round(performance.now());});</script></body></html>|" "$1" >"$copy"
  timeout 120 "$browser" --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir="$work/profile" \
    --dump-dom "file://$copy" 2>/dev/null | sed -n 's|.*<title>ms \([0-9]*\)</title>.*|\1|p'
}
for n in "$entries" 100; do
  make_game "$work/game-$n" "$n"
  "$checker" --html "$work/check-$n.html" "$work/game-$n" >"$work/check-$n.txt" || true
done
for run in 1 2 3; do
  for n in "$entries" 100; do
    echo "page of $n entries: $(wc -c <"$work/check-$n.html") bytes, loaded and laid out in $(measure "$work/check-$n.html") ms"
  done
  echo "page of $entries entries, the folded entries opened: loaded and laid out in $(measure "$work/check-$entries.html" opened) ms"
done
page=$work/check-$entries.html
# A shadowed file is named in its entry's row and again in the notes below the
# tables: the rows' mentions count the files.
echo "($(grep -o '<tr' "$page" | wc -l) table rows; served $(grep -o 'class=served' "$page" | wc -l), shadowed files $(grep -o 'shadowed by an earlier folder</div>' "$page" | wc -l))"
