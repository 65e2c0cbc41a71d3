#!/usr/bin/env bash
# Builds the release packages:
#   dist/korvalin-<version>-win32.zip, with the stripped korvalin.dll,
#     korvalin-launch.exe, korvalin-check.exe and korvalin-afs.exe (each with a
#     version resource), the proxy DLLs in proxy/ (with proxy/readme.txt, which
#     says which one to copy) and the korvalin folder: the player's guide
#     README.txt (made from docs/player-guide.md),
#     the default configuration and lists in korvalin/default/ (the player
#     copies them into korvalin/ once, so that a newer package never replaces
#     them) and korvalin/patch/;
#   dist/korvalin-<version>-win32-symbols.zip, the programs' symbols
#     (<file>.debug, named by each program's .gnu_debuglink), for reading crash
#     addresses;
#   dist/korvalin-tools-<version>-linux-x86_64.tar.gz, with korvalin-check and
#     korvalin-afs for Linux (Wine and Proton users), linked statically so that
#     they run on any x86-64 Linux, stripped, and README.txt (made from
#     tools/README-linux.txt, with the version filled in).
# The version is the one in VERSION. The packages are made by the 32-bit build
# (target package_zip, see cmake/Package.cmake), whose test
# win32_release_package unpacks them and runs the package.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
version=$(head -n 1 "$root/VERSION")
# Configured as scripts/build.sh does: a build folder that it made keeps its
# generator.
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" --target win32
mkdir -p "$root/dist"
for name in "korvalin-$version-win32.zip" "korvalin-$version-win32-symbols.zip"; do
  cp "$root/build/win32/dist/$name" "$root/dist/$name"
  echo "release: $root/dist/$name"
  unzip -l "$root/dist/$name" 2>/dev/null || cmake -E tar tvf "$root/dist/$name"
done

# The Linux tools come from the optimised native build.
cmake --build "$root/build" --target bench
tools="korvalin-tools-$version-linux-x86_64"
stage="$root/build/dist/$tools"
rm -rf "$stage"
mkdir -p "$stage"
for program in korvalin-check korvalin-afs; do
  cp "$root/build/bench/bin/$program" "$stage/"
  strip --strip-all "$stage/$program"
  # Statically linked: no loader, no shared library of this machine.
  if ldd "$stage/$program" >/dev/null 2>&1; then
    echo "release: $program is not statically linked" >&2
    exit 1
  fi
  "$stage/$program" --help >/dev/null
done
sed "s/@VERSION@/$version/" "$root/tools/README-linux.txt" >"$stage/README.txt"
if grep -q "@VERSION@" "$stage/README.txt"; then
  echo "release: README.txt has no version filled in" >&2
  exit 1
fi
tar -C "$root/build/dist" -czf "$root/dist/$tools.tar.gz" --owner=0 --group=0 "$tools"
echo "release: $root/dist/$tools.tar.gz"
tar -tzvf "$root/dist/$tools.tar.gz"
