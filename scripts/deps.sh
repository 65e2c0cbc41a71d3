#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine, as root.
# Idempotent: packages that are already there are left alone, and the script
# says what it installs. Run by a user other than root while something is
# missing, it names what is missing and stops at once. When another install
# holds the package manager's lock, it says so, then waits for it (up to 20
# minutes) rather than failing.
#
#   deps.sh              the packages of the build and the tests
#   deps.sh PACKAGE...   these packages instead
set -euo pipefail

need=(
  cmake ninja-build make binutils
  g++ gcc-multilib clang libclang-rt-14-dev
  googletest libbenchmark-dev libpugixml-dev libtinyxml2-dev
  g++-mingw-w64-i686-posix
  wine wine32:i386 wine64
  qemu-user-static
  chromium
)
[ $# -eq 0 ] || need=("$@")

# The package manager's locks; a lock held by another process shows in
# /proc/locks under the file's inode.
locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock
       /var/cache/apt/archives/lock)
lock_holders() {
  local file inode pids=
  for file in "${locks[@]}"; do
    inode=$(stat -c %i "$file" 2>/dev/null) || continue
    pids+=" $(awk -v ino="$inode" '$2 != "->" { n = split($6, f, ":"); if (f[n] == ino) print $5 }' /proc/locks)"
  done
  pids=$(tr ' ' '\n' <<<"$pids" | grep -v '^$' | sort -u | tr '\n' ' ')
  local pid names=
  for pid in $pids; do
    ours "$pid" && continue   # this script, its own apt-get and dpkg
    if [ "$pid" = -1 ]; then names+="${names:+, }(one not named)"   # an open file description's lock
    else names+="${names:+, }$pid ($(cat "/proc/$pid/comm" 2>/dev/null || echo ended))"; fi
  done
  echo "$names"
}

# Whether a process is this script or one of its descendants.
ours() {  # ours PID
  local pid=$1 i
  for i in $(seq 64); do
    [ "$pid" = "$$" ] && return 0
    [ -n "$pid" ] && [ "$pid" -gt 1 ] 2>/dev/null || return 1
    pid=$(awk '/^PPid:/ { print $2 }' "/proc/$pid/status" 2>/dev/null) || return 1
  done
  return 1
}

# While apt-get runs, a line every 25 seconds: whose lock it waits for, or
# that it is still at work. Stopped by stop_ticker.
ticker=
start_ticker() {  # start_ticker WHAT
  (
    what=$1 start=$SECONDS
    trap 'kill $sleeper 2>/dev/null; exit 0' TERM
    while :; do
      sleep 25 & sleeper=$!
      wait $sleeper
      holders=$(lock_holders)
      if [ -n "$holders" ]; then
        echo "deps: still waiting for the package manager, in use by process $holders ($((SECONDS - start)) s)" >&2
      else
        echo "deps: still $what ($((SECONDS - start)) s)" >&2
      fi
    done
  ) &
  ticker=$!
}
stop_ticker() {
  [ -z "$ticker" ] || { kill "$ticker" 2>/dev/null; wait "$ticker" 2>/dev/null; ticker=; }
  return 0
}
trap stop_ticker EXIT

# apt-get with the lock waited for: dpkg's own lock through apt's timeout, the
# package lists' lock (apt-get update) by retrying while apt says it is held.
# The wait is announced before it starts, and again when the holder changes.
apt_wait() {
  local deadline=$((SECONDS + 1200)) out status holders said=
  while :; do
    holders=$(lock_holders)
    [ -z "$holders" ] || [ "$holders" = "$said" ] ||
      echo "deps: the package manager is in use by process $holders; waiting for it to finish (up to 20 minutes)" >&2
    said=$holders
    out=$(apt-get -o DPkg::Lock::Timeout=1200 "$@" 2>&1) && { [ -n "$out" ] && echo "$out" | tail -n 3; return 0; }
    status=$?
    if grep -qi "could not get lock\|unable to lock\|is another process using it" <<<"$out" &&
       ! grep -qi "permission denied\|are you root" <<<"$out" && [ $SECONDS -lt $deadline ]; then
      sleep 5
      continue
    fi
    echo "$out" >&2
    return $status
  done
}

add_i386=no
dpkg --print-foreign-architectures | grep -qx i386 || add_i386=yes

missing=()
for p in "${need[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ] && [ $add_i386 = no ]; then
  echo "deps: everything is installed"
  exit 0
fi

if [ "$(id -u)" != 0 ]; then
  what=${missing[*]:-}
  [ $add_i386 = no ] || what="the i386 architecture${what:+ and $what}"
  echo "deps: missing: $what; run as root to install them (for example: sudo $0)" >&2
  exit 1
fi

if [ $add_i386 = yes ]; then
  echo "deps: adding the i386 architecture (for 32-bit Wine)"
  dpkg --add-architecture i386
fi
[ ${#missing[@]} -gt 0 ] || { echo "deps: done"; exit 0; }

echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
echo "deps: reading the package lists (apt-get update)"
start_ticker "reading the package lists"
apt_wait update -qq
stop_ticker
echo "deps: downloading and installing ${#missing[@]} package(s) (apt-get install; minutes for Wine and MinGW-w64)"
start_ticker "installing ${missing[*]}"
apt_wait install -y -qq "${missing[@]}" >/dev/null
stop_ticker
echo "deps: done"
