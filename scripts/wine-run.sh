#!/usr/bin/env bash
# Runs a 32-bit Windows program under Wine, on the route that wine-setup.sh
# chose for this machine; the exit status is the program's (124 on timeout).
#
#   wine-run.sh program.exe [args...]   the test runner's emulator
#   wine-run.sh --start                 make the prefix, start its server and session
#   wine-run.sh --stop                  stop the prefix's server and its processes
#
# The prefix is the project's own (KORVALIN_WINEPREFIX, see wine-env.sh); --stop
# touches no other prefix.
# KORVALIN_WINE_TIMEOUT (seconds, default 280) bounds one program.
# A machine that cannot run 32-bit Windows programs makes this fail, saying why.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/wine-env.sh"
home=$KORVALIN_WINE_HOME
timeout_s=${KORVALIN_WINE_TIMEOUT:-280}

die() { echo "wine-run: $*" >&2; exit 125; }

server=/usr/lib/wine/wineserver64
[ -x "$server" ] || server=/usr/lib/wine/wineserver

# Stopping needs no set-up: a prefix whose server does not run is left alone.
if [ "${1:-}" = --stop ]; then
  "$server" -k 2>/dev/null || true
  timeout 30 "$server" -w || true
  exit 0
fi

# Set up on first use, so that ctest run by hand works too.
[ -f "$home/state" ] || "$root/scripts/wine-setup.sh" >&2 || true
route=$(cat "$home/state" 2>/dev/null || echo "fail: the Wine set-up did not run")
case "$route" in
  native|emulated) ;;
  *) die "cannot run 32-bit Windows programs on this machine: ${route#fail: }" \
         "(the result of scripts/wine-setup.sh, kept in $home/state; once the cause is mended," \
         "run scripts/wine-setup.sh again, as root where the kernel refuses 32-bit code)" ;;
esac

ns=()
if [ "$route" = emulated ]; then
  export WINELOADERNOEXEC=1   # Debian ships no preloader: skip Wine's re-exec meant for it
  export QEMU_GUEST_BASE=0    # guest address == host address, for the server's cross-process access
  shim=$(korvalin_shim_dir)/lib/i386-linux-gnu/libqemuwineshim.so
  # ld.so would only warn about a missing preload and run on without it.
  [ -f "$shim" ] ||
    die "cannot run 32-bit Windows programs: the qemu shim $shim is missing (run scripts/wine-setup.sh)"
  export LD_PRELOAD="$(korvalin_shim_preload)${LD_PRELOAD:+ $LD_PRELOAD}"
  [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ] ||
    die "cannot run 32-bit Windows programs: the binfmt_misc entry for i386 programs is gone (run scripts/wine-setup.sh as root)"
  if [ "$(cat /proc/sys/vm/mmap_min_addr)" -lt 65536 ]; then
    ns=(unshare --mount --propagation private -- /bin/sh -c
        'mount --bind "$0" /proc/sys/vm/mmap_min_addr && exec "$@"' "$home/mmap_min_addr")
  fi
fi

run_wine() { timeout -k 10 "$1" "${ns[@]}" /usr/lib/wine/wine "${@:2}"; }

# Wine's session processes keep the stdio of the client that started them, so
# the server and the session start here with stdio on a log file: whoever
# reads a program's output through a pipe then sees its end.
log=$home/session.log
start() {
  exec 9>"$home/start.lock"
  flock 9
  {
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "wine: creating the Wine prefix $WINEPREFIX (once)" >&2
      run_wine 600 wineboot --init </dev/null >>"$log" 2>&1 ||
        { tail -n 20 "$log" >&2; die "cannot run 32-bit Windows programs: wineboot --init failed (see $log)"; }
      "$server" -k 2>/dev/null || true
      timeout 30 "$server" -w || true
    fi
    if "$server" -p </dev/null >>"$log" 2>&1; then
      run_wine 600 cmd.exe /c exit 0 </dev/null >>"$log" 2>&1 ||
        die "cannot run 32-bit Windows programs: Wine's session did not start (see $log)"
    elif [ $? != 2 ]; then       # 2: a server runs for this prefix already
      die "cannot run 32-bit Windows programs: the wineserver did not start (see $log)"
    fi
  } 9>&-                          # the lock must not live on in the server
  exec 9>&-
}

case "${1:-}" in
  --start) start; exit 0 ;;
  "") die "usage: wine-run.sh program.exe [args...] | --start | --stop" ;;
esac

start
# timeout puts itself in a process group of its own, which on a terminal is a
# background group unless it leads one already: Wine's console, which sets the
# terminal's modes and reads it, would then be stopped by the terminal (the
# program never sees a key, and a stopped console holds up every other program
# of the prefix). On a terminal the program stays in the caller's group; its
# own children then outlive a timeout, until wine-run.sh --stop ends them.
fg=()
[ -t 0 ] && fg=(--foreground)
exec timeout "${fg[@]}" -k 10 "$timeout_s" "${ns[@]}" /usr/lib/wine/wine "$@"
