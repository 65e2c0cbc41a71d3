#!/usr/bin/env bash
# Builds the release package: dist/korvalin-<version>-win32.zip, with
# korvalin.dll, korvalin-launch.exe, korvalin-check.exe, the proxy DLLs in
# proxy/ (with proxy/readme.txt, which says which one to copy), the sample
# configuration (korvalin/ with its list files) and README.md.
# The version is the one in VERSION. The package is made by the 32-bit build
# (target package_zip, see cmake/Package.cmake), whose test
# win32_release_package unpacks it and runs it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
version=$(head -n 1 "$root/VERSION")
name="korvalin-$version-win32.zip"
# Configured as scripts/build.sh does: a build folder that it made keeps its
# generator.
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" --target win32
mkdir -p "$root/dist"
cp "$root/build/win32/dist/$name" "$root/dist/$name"
echo "release: $root/dist/$name"
unzip -l "$root/dist/$name" 2>/dev/null || cmake -E tar tf "$root/dist/$name"
