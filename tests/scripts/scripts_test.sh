#!/usr/bin/env bash
# The scripts that set up and run Wine, and deps.sh, on the behaviour a user
# relies on. Nothing here touches the checkout's own Wine folder, another
# checkout's, or the machine's binfmt_misc entry: every case works in a Wine
# folder and prefixes of its own under the work folder.
#
#   tests/scripts/scripts_test.sh <work folder>
#
# Cases:
#   - an exported WINEPREFIX is never the project's; KORVALIN_WINEPREFIX is;
#   - wine-run.sh --stop ends the project prefix's server, and a server of
#     another prefix (the user's, exported as WINEPREFIX) keeps running;
#   - a cached set-up failure, and a missing shim, say how to mend them;
#   - the qemu shim, built for a Wine folder whose path has a blank and a
#     colon, is still preloaded (from its copy), under qemu-i386;
#   - at its thread limit the shim stops the program with a message; below
#     it, and with threads that come and go, the program runs to its end;
#   - the note when qemu or Wine is another version than the shim's;
#   - deps.sh run by a user other than root with a package missing says
#     "run as root" at once, also from a checkout that only root may read;
#   - a long step of build.sh, test.sh and demo.sh (steps.sh) says what it
#     does, says it is still at work when quiet, keeps its whole output, and
#     when it fails says where that log is and ends the script.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$1
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
server=/usr/lib/wine/wineserver64
[ -x "$server" ] || server=/usr/lib/wine/wineserver

# --- wine-env.sh: whose prefix ---
env_of() {  # env_of <settings...>: WINEPREFIX and WINEARCH after wine-env.sh
  env -u KORVALIN_WINE_HOME -u KORVALIN_WINEPREFIX "$@" bash -c \
    'root=$1; . "$root/scripts/wine-env.sh"; echo "$WINEPREFIX $WINEARCH"' - "$root"
}
got=$(env_of WINEPREFIX=/home/player/.wine)
[ "$got" = "$root/build/wine/prefix win32" ] ||
  fail "with WINEPREFIX exported, wine-env.sh gives '$got', not the project's prefix $root/build/wine/prefix"
got=$(env_of WINEPREFIX=/home/player/.wine KORVALIN_WINEPREFIX=/srv/korvalin-prefix)
[ "$got" = "/srv/korvalin-prefix win32" ] ||
  fail "with KORVALIN_WINEPREFIX=/srv/korvalin-prefix, wine-env.sh gives '$got'"
got=$(env_of KORVALIN_WINE_HOME=/srv/wine-home)
[ "$got" = "/srv/wine-home/prefix win32" ] ||
  fail "with KORVALIN_WINE_HOME=/srv/wine-home, wine-env.sh gives '$got'"

# --- wine-run.sh --stop: only the project's prefix ---
# A server runs for the user's prefix and one for the project's; --stop runs
# with the user's prefix exported, as from the user's shell.
mkdir -p "$work/user-prefix" "$work/project-prefix" "$work/home"
WINEPREFIX=$work/user-prefix "$server" -f -p 120 & user_server=$!
WINEPREFIX=$work/project-prefix "$server" -f -p 120 & project_server=$!
alive() {  # a process that runs (not one that ended and waits to be reaped)
  [ -r "/proc/$1/stat" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$1/stat"
}
ready() {  # a server is ready once it works in its socket's folder
  case "$(readlink "/proc/$1/cwd")" in */server-*) return 0 ;; esac
  return 1
}
for _ in $(seq 300); do
  ready "$user_server" && ready "$project_server" && break
  sleep 0.1
done
ready "$user_server" && ready "$project_server" || fail "the test's own wineservers did not start"
sleep 0.5
WINEPREFIX=$work/user-prefix KORVALIN_WINE_HOME=$work/home KORVALIN_WINEPREFIX=$work/project-prefix \
  "$root/scripts/wine-run.sh" --stop
for _ in $(seq 300); do alive "$project_server" || break; sleep 0.1; done
alive "$project_server" && fail "wine-run.sh --stop left the project prefix's server running"
alive "$user_server" || fail "wine-run.sh --stop ended the server of the user's prefix"
[ -e "$work/home/state" ] && fail "wine-run.sh --stop ran the Wine set-up"
kill "$user_server" "$project_server" 2>/dev/null
wait "$user_server" "$project_server" 2>/dev/null

# --- wine-run.sh: a cached failure and a missing shim say how to mend them ---
run_with_state() {  # run_with_state <state text>: wine-run.sh's exit code and message
  mkdir -p "$work/state-home"
  echo "$1" > "$work/state-home/state"
  KORVALIN_WINE_HOME=$work/state-home "$root/scripts/wine-run.sh" game.exe 2>&1
  echo "exit $?"
}
out=$(run_with_state "fail: the probe program did not run")
grep -q "the probe program did not run" <<<"$out" && grep -q "run scripts/wine-setup.sh again" <<<"$out" &&
  grep -q "exit 125" <<<"$out" ||
  fail "a cached set-up failure does not give its cause and how to retry:
$out"
out=$(run_with_state emulated)
# Where the shim is looked for: the Wine folder, or its copy under /tmp when
# the checkout's path has a blank or a colon.
shim_dir=$(KORVALIN_WINE_HOME=$work/state-home bash -c 'root=$1; . "$root/scripts/wine-env.sh"; korvalin_shim_dir' - "$root")
grep -qF "the qemu shim $shim_dir/lib/i386-linux-gnu/libqemuwineshim.so is missing (run scripts/wine-setup.sh)" <<<"$out" &&
  grep -q "exit 125" <<<"$out" ||
  fail "a missing qemu shim is not reported:
$out"

# --- the qemu shim: preloaded from a path with a blank and a colon ---
probe=$work/shim_probe
gcc -m32 -O2 -Wall -o "$probe" "$root/tests/scripts/shim_probe.c" -ldl -lpthread ||
  { echo "FAIL: cannot build the 32-bit probe program (gcc-multilib missing?)"; exit 1; }
qemu=/usr/bin/qemu-i386-static
[ -x "$qemu" ] || { echo "FAIL: $qemu is not installed (scripts/deps.sh installs it)"; exit 1; }
odd_home="$work/wine home:1"
shim_out=$(KORVALIN_WINE_HOME=$odd_home "$root/scripts/wine32/build-shim.sh" 2>&1)
[ "$(tail -n 1 <<<"$shim_out")" = ok ] || fail "build-shim.sh for '$odd_home' failed:
$shim_out"
preload=$(KORVALIN_WINE_HOME=$odd_home bash -c 'root=$1; . "$root/scripts/wine-env.sh"; korvalin_shim_preload' - "$root")
copy=$(KORVALIN_WINE_HOME=$odd_home bash -c 'root=$1; . "$root/scripts/wine-env.sh"; korvalin_shim_dir' - "$root")
case "$preload" in
  *[\ :]*) fail "the shim's preload entry '$preload' has a blank or a colon" ;;
esac
grep -qF "preloaded from a copy in $copy" <<<"$shim_out" || fail "build-shim.sh does not say where the copy is:
$shim_out"
written_for=$(sed -n 's/^#define SHIM_\(QEMU\|WINE\)_VERSION "\(.*\)"$/\2/p' "$root/scripts/wine32/qemu-wine-shim.c" |
              paste -sd ' ' | awk '{ print "qemu " $1 ", Wine " $2 }')
got=$(LD_PRELOAD=$preload "$qemu" "$probe" preloaded 2>&1)
[ "$got" = "$written_for" ] || fail "with LD_PRELOAD=$preload the shim was not loaded: '$got'"
got=$(LD_PRELOAD=$preload /bin/true 2>&1) || fail "a 64-bit program with LD_PRELOAD=$preload failed: $got"
[ -z "$got" ] || fail "a 64-bit program with LD_PRELOAD=$preload printed: $got"

# --- the qemu shim's thread limit ---
limit_message="korvalin qemu shim: a new thread found all 480 TLS entries taken"
while read -r mode count status output; do
  got=$(LD_PRELOAD=$copy/lib/i386-linux-gnu/libqemuwineshim.so timeout 120 "$qemu" "$probe" "$mode" "$count" 2>&1)
  code=$?
  if [ "$code" != "$status" ] || ! grep -qF "${output//_/ }" <<<"$got"; then
    fail "shim_probe $mode $count: exit $code, expected $status with '${output//_/ }'; it printed:
$(head -n 5 <<<"$got")"
  fi
done <<EOF
held 100     0    held_100
held 479     0    held_479
held 480     134  ${limit_message// /_}
held 600     134  ${limit_message// /_}
joined 1500  0    joined_1500
EOF

# --- the note on other versions of qemu and Wine ---
while read -r qemu_text wine_text note; do
  got=$(shim_source=$root/scripts/wine32/qemu-wine-shim.c bash -c \
        '. "$1"; shim_version_note "$2" "$3"' - "$root/scripts/wine32/build-shim.sh" \
        "${qemu_text//_/ }" "${wine_text//_/ }")
  if [ "$note" = none ]; then
    [ -z "$got" ] || fail "qemu '${qemu_text//_/ }', Wine '${wine_text//_/ }': unexpected note: $got"
  else
    grep -qF "this machine has ${note//_/ }" <<<"$got" ||
      fail "qemu '${qemu_text//_/ }', Wine '${wine_text//_/ }': expected a note naming '${note//_/ }', got: $got"
  fi
done <<'EOF'
qemu-i386_version_7.2.22_(Debian_1:7.2+dfsg-7)  Wine_8.0        none
qemu-i386_version_7.2.0                         Wine_8.0.2      none
qemu-i386_version_8.2.1_(Debian)                Wine_8.0        qemu_8.2_and_Wine_8.0
qemu-i386_version_7.20.1                        Wine_8.0        qemu_7.20_and_Wine_8.0
qemu-i386_version_7.2.22                        Wine_9.0        qemu_7.2_and_Wine_9.0
qemu-i386_version_7.2.22                        (nothing)       qemu_7.2_and_Wine_(unknown)
EOF

# --- deps.sh as a user other than root ---
# Run as root, the case runs deps.sh as the user nobody, from a copy in a
# folder of its own that nobody may read: the checkout may lie where only root
# may read (root's home on Debian), and so may the work folder inside it.
# deps.sh is one file that needs no other of the checkout.
as_user=()
deps=$root/scripts/deps.sh
user_home=$work
if [ "$(id -u)" = 0 ]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  user_home=$(mktemp -d /tmp/korvalin-deps-test.XXXXXX)
  chmod 755 "$user_home"
  install -m 755 "$deps" "$user_home/deps.sh"
  deps=$user_home/deps.sh
fi
start=$SECONDS
out=$(HOME=$user_home timeout 60 "${as_user[@]}" "$deps" korvalin-no-such-package 2>&1)
code=$?
[ "$user_home" = "$work" ] || rm -rf "$user_home"
if [ $code = 0 ] || [ $code = 124 ] || ! grep -q "missing: korvalin-no-such-package; run as root" <<<"$out" ||
   [ $((SECONDS - start)) -gt 10 ]; then
  fail "deps.sh as a user other than root with a package missing: exit $code after $((SECONDS - start)) s:
$out"
fi

# --- steps.sh: a long step says what it does, and where its log is ---
steps_out=$(cd "$work" && STEP_QUIET=1 bash -c '
  set -euo pipefail
  root=$1
  . "$root/scripts/steps.sh"
  step_logs=$2/logs
  STEP_TOOL=probe
  step_run quiet "waiting" no bash -c "echo \"[1/2] first\"; sleep 3; echo \"[2/2] second\""
  step_run shown "showing" yes bash -c "echo line one; echo line two"
  step_run failing "failing" no bash -c "echo the cause; exit 3"
  echo "not reached"' - "$root" "$work" 2>&1)
steps_code=$?
steps_expect() {  # steps_expect <text the output must hold>
  grep -qF -- "$1" <<<"$steps_out" || fail "steps.sh: the output lacks '$1':
$steps_out"
}
steps_expect "probe: waiting"
steps_expect "probe: still waiting ("
steps_expect "last line: [1/2] first"
steps_expect "line two"
steps_expect "the cause"
steps_expect "probe: failed: failing (exit 3); the whole log: $work/logs/failing.log"
[ $steps_code = 3 ] || fail "steps.sh: a failed step ends the script with $steps_code, not its own 3"
grep -q "not reached" <<<"$steps_out" && fail "steps.sh: the script went on after a failed step"
grep -qx "the cause" "$work/logs/failing.log" 2>/dev/null || fail "steps.sh: the failed step's log is not kept"
[ "$(cat "$work/logs/quiet.log" 2>/dev/null)" = "[1/2] first
[2/2] second" ] || fail "steps.sh: the quiet step's log does not hold its whole output"

rm -rf "$copy"
[ $failures = 0 ] && echo "PASS" || { echo "$failures failure(s)"; exit 1; }
