#!/usr/bin/env bash
# Builds the release package: dist/korvalin-<version>-win32.zip, with the
# stripped korvalin.dll, korvalin-launch.exe and korvalin-check.exe (each with
# a version resource) and the korvalin folder: the player's README.txt, the
# default configuration and lists in korvalin/default/ (the player copies them
# into korvalin/ once, so that a newer package never replaces them) and
# korvalin/patch/. Beside it, dist/korvalin-<version>-win32-symbols.zip holds
# the programs' symbols (<file>.debug, named by each program's
# .gnu_debuglink), for reading crash addresses.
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
