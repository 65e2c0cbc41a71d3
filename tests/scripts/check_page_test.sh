#!/usr/bin/env bash
# korvalin-check's page in a real browser: the checker (the Windows build,
# under Wine) writes the page of a copy of the sample game with a shadowed
# patch file and one whose name the game cannot open added, headless Chromium
# loads it, and the rendered page must show the verdict, a served entry, the
# shadowed file beside the file that wins, and the entry with a problem
# marked. A screenshot of the page is kept as <work>/check-page.png. And the
# Windows checker, typed in a terminal under Wine, does not wait for Enter.
#
#   tests/scripts/check_page_test.sh <korvalin-check> <sample game> <work folder>
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
checker=$(cd "$(dirname "$1")" && pwd)/$(basename "$1") sample=$2 work=$3
fail() { echo "FAIL: $*"; exit 1; }
browser=$(command -v chromium || command -v chromium-browser) ||
  fail "chromium is not installed (scripts/deps.sh installs it): the page cannot be tested"
rm -rf "$work"
mkdir -p "$work"
cp -r "$sample" "$work/game" || fail "no sample game at $sample"
faces=$work/game/korvalin/patch/Faces.afs
# Listed after face_3.bin (by name, letter case set aside), so shadowed by it.
cp "$faces/face_3.bin" "$faces/old_3.bin"
# A name outside the game's code page: entry 4 has a problem.
printf 'x' >"$faces/лицо_4.bin"

run=("$checker")
case "$checker" in *.exe) run=("$root/scripts/wine-run.sh" "$checker") ;; esac
page=$work/check.html
(cd "$work/game" && "${run[@]}" --html "$(basename "$page")" . >"$work/check.txt" 2>&1)
status=$?
[ $status = 1 ] || fail "korvalin-check ended with $status, not 1 (it has problems to report):
$(cat "$work/check.txt")"
mv "$work/game/check.html" "$page" || fail "korvalin-check wrote no page:
$(cat "$work/check.txt")"

# As root, Chromium runs only without its sandbox.
chrome=("$browser" --headless --no-sandbox --disable-gpu --no-first-run --hide-scrollbars
        --user-data-dir="$work/profile")
timeout 120 "${chrome[@]}" --dump-dom "file://$page" >"$work/dom.html" 2>"$work/chromium.err" ||
  fail "chromium could not load the page: $(tail -5 "$work/chromium.err")"
timeout 120 "${chrome[@]}" --window-size=1280,1800 --screenshot="$work/check-page.png" "file://$page" \
  >/dev/null 2>>"$work/chromium.err" || fail "chromium made no screenshot: $(tail -5 "$work/chromium.err")"
[ -s "$work/check-page.png" ] || fail "the screenshot $work/check-page.png is empty"

dom=$(cat "$work/dom.html")
failures=0
expect() {  # expect <what> <extended regular expression over the rendered page>
  if ! grep -qE -- "$2" <<<"$dom"; then
    echo "FAIL: the rendered page lacks $1 (/$2/)"
    failures=$((failures + 1))
  fi
}
# The rows of the Faces.afs table, one a line.
rows=$(sed 's/<tr/\n<tr/g' <<<"$dom")
row() { grep -E -- "$1" <<<"$rows" | head -1; }
expect "the verdict at the top" '<body><section id="verdict" class="bad"><h1>[0-9]+ problems: something put there is not used as intended</h1>'
expect "the ignored file among the problems" 'face_99\.bin is ignored: index out of range'
expect "an entry that the game reads from the archive" '<details class="rest"><summary>The other [0-9]+ entries, read from the archive</summary>.*<tr><td>5</td><td>[^<]*</td><td>1650</td></tr>'
served=$(row '<tr class="served"><td>3</td>')
grep -qE 'face_3\.bin <span class="muted">in [^<]*Faces\.afs</span>' <<<"$served" ||
  { echo "FAIL: entry 3 is not shown served by face_3.bin from its patch folder: $served"; failures=$((failures + 1)); }
grep -qE '<td class="n differs">5000</td>' <<<"$served" ||
  { echo "FAIL: entry 3 does not show the file's size against the entry's: $served"; failures=$((failures + 1)); }
grep -qE 'old_3\.bin <span class="muted">in [^<]*</span>: shadowed by an earlier file of the same folder' <<<"$served" ||
  { echo "FAIL: old_3.bin is not shown shadowed beside face_3.bin: $served"; failures=$((failures + 1)); }
problem=$(row '<tr class="problem"><td>4</td>')
grep -qF 'the game cannot open this name' <<<"$problem" ||
  { echo "FAIL: entry 4 is not marked with its problem: $problem"; failures=$((failures + 1)); }

# Typed in a terminal (`wine korvalin-check.exe .`), the checker ends without
# waiting for Enter: the terminal stays when it ends.
if [[ $checker == *.exe ]]; then
  command -v script >/dev/null || fail "script (util-linux) is not installed: no terminal for the checker"
  start=$SECONDS
  # The terminal's input never ends by itself (an end would answer a wait);
  # it goes with the test.
  mkfifo "$work/input"
  sleep 220 >"$work/input" 2>/dev/null &
  holder=$!
  timeout 200 script -qec "$(printf '%q ' "${run[@]}" --version; printf '; '; printf '%q ' "${run[@]}" "$work/game")" \
    /dev/null <"$work/input" >"$work/terminal.txt" 2>&1
  code=$?
  kill $holder 2>/dev/null
  if [ $code = 124 ] || grep -q "Press Enter" "$work/terminal.txt"; then
    echo "FAIL: in a terminal, korvalin-check waited for Enter (exit $code after $((SECONDS - start)) s)"
    failures=$((failures + 1))
  fi
fi
[ $failures = 0 ] || { echo "the page: $page"; exit 1; }
echo "PASS: $(wc -c <"$page") bytes; screenshot $work/check-page.png"
