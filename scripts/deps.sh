#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine, as root.
# Idempotent: packages that are already there are left alone, and the script
# says what it installs.
set -euo pipefail

need=(
  cmake ninja-build make
  g++ clang libclang-rt-14-dev
  googletest libbenchmark-dev libpugixml-dev libtinyxml2-dev
  g++-mingw-w64-i686-posix
  wine wine32:i386 wine64 g++-mingw-w64-x86-64-posix
  qemu-user-static
)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "deps: adding the i386 architecture (for 32-bit Wine)"
  dpkg --add-architecture i386
  updated=0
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
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
echo "deps: done"
