#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine, as root.
# Idempotent: packages that are already there are left alone, and the script
# says what it installs. When another install holds the package manager's
# lock, it waits for it (up to 20 minutes) rather than failing.
set -euo pipefail

need=(
  cmake ninja-build make binutils
  g++ gcc-multilib clang libclang-rt-14-dev
  googletest libbenchmark-dev libpugixml-dev libtinyxml2-dev
  g++-mingw-w64-i686-posix
  wine wine32:i386 wine64
  qemu-user-static
)

# apt-get with the lock waited for: dpkg's own lock through apt's timeout, the
# package lists' lock (apt-get update) by retrying while apt says it is held.
apt_wait() {
  local deadline=$((SECONDS + 1200)) out status
  while :; do
    out=$(apt-get -o DPkg::Lock::Timeout=1200 "$@" 2>&1) && { [ -n "$out" ] && echo "$out" | tail -n 3; return 0; }
    status=$?
    if grep -qi "could not get lock\|unable to lock\|is another process using it" <<<"$out" && [ $SECONDS -lt $deadline ]; then
      echo "deps: the package manager is busy, waiting for its lock" >&2
      sleep 5
      continue
    fi
    echo "$out" >&2
    return $status
  done
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "deps: adding the i386 architecture (for 32-bit Wine)"
  dpkg --add-architecture i386
fi

missing=()
for p in "${need[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "deps: everything is installed"
  exit 0
fi

echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_wait update -qq
apt_wait install -y -qq "${missing[@]}" >/dev/null
echo "deps: done"
