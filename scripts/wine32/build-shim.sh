#!/usr/bin/env bash
# Builds the qemu shim of the emulated route (qemu-wine-shim.c) for this
# checkout, as wine-setup.sh asks; the outcome is on stdout's last line:
# "ok", or "fail: <cause>".
#
#   $KORVALIN_WINE_HOME/lib/i386-linux-gnu/libqemuwineshim.so     the shim
#   $KORVALIN_WINE_HOME/lib/x86_64-linux-gnu/libqemuwineshim.so   an empty
#       library for the 64-bit processes that inherit LD_PRELOAD
#
# Where LD_PRELOAD cannot name that folder (a blank or a colon in its path),
# both go to korvalin_shim_dir (wine-env.sh) as well: a folder under /tmp
# that belongs to this user alone. It also says, on stderr, when qemu or Wine
# is another version than the shim was written for.
#
# Sourced (by a test), it only defines shim_version_note.
set -uo pipefail

# shim_version_note <qemu --version text> <wineserver --version text>:
# prints a note when the major.minor of either differs from the shim's.
shim_version_note() {
  local src=${shim_source:-$(dirname "${BASH_SOURCE[0]}")/qemu-wine-shim.c}
  local want_qemu want_wine have_qemu have_wine
  want_qemu=$(sed -n 's/^#define SHIM_QEMU_VERSION "\(.*\)"$/\1/p' "$src")
  want_wine=$(sed -n 's/^#define SHIM_WINE_VERSION "\(.*\)"$/\1/p' "$src")
  have_qemu=$(sed -n 's/.*version \([0-9][0-9]*\.[0-9][0-9]*\).*/\1/p' <<<"$1" | head -n 1)
  have_wine=$(sed -n 's/^Wine \([0-9][0-9]*\.[0-9][0-9]*\).*/\1/p' <<<"$2" | head -n 1)
  if [ "$have_qemu" != "$want_qemu" ] || [ "$have_wine" != "$want_wine" ]; then
    echo "wine: note: the qemu shim (scripts/wine32/qemu-wine-shim.c) was written for" \
         "qemu $want_qemu and Wine $want_wine; this machine has qemu ${have_qemu:-(unknown)}" \
         "and Wine ${have_wine:-(unknown)}. Where Windows programs hang, crash or fail to start," \
         "the shim's fixes may no longer fit these versions."
  fi
}

# A folder of this user's own: made with mode 700, or already there as a
# real folder of this user that no one else may write to.
private_folder() {
  mkdir -p -m 700 "$1" 2>/dev/null
  [ -d "$1" ] && [ ! -L "$1" ] && [ "$(stat -c %u "$1")" = "$(id -u)" ] &&
    [ $((0$(stat -c %a "$1") & 022)) = 0 ]
}

build_shim() {
  local home=$KORVALIN_WINE_HOME src=$root/scripts/wine32/qemu-wine-shim.c
  local shim32=$home/lib/i386-linux-gnu/libqemuwineshim.so
  local shim64=$home/lib/x86_64-linux-gnu/libqemuwineshim.so
  local server=/usr/lib/wine/wineserver64
  [ -x "$server" ] || server=/usr/lib/wine/wineserver
  if [ ! -f "$shim32" ] || [ ! -f "$shim64" ] || [ "$src" -nt "$shim32" ]; then
    mkdir -p "${shim32%/*}" "${shim64%/*}"
    gcc -m32 -O2 -Wall -fno-stack-protector -shared -fPIC -o "$shim32" "$src" -ldl -lpthread ||
      { echo "fail: cannot build the qemu shim (gcc-multilib missing?)"; return; }
    echo 'void korvalin_shim_placeholder(void) {}' |
      gcc -x c -O2 -shared -fPIC -o "$shim64" - ||
      { echo "fail: cannot build the 64-bit placeholder of the qemu shim"; return; }
  fi

  local dir
  dir=$(korvalin_shim_dir)
  if [ "$dir" != "$home" ]; then
    private_folder "${dir%/*}" && private_folder "$dir" ||
      { echo "fail: the Wine folder $home has a blank or a colon in its path, which LD_PRELOAD cannot name," \
             "and the shim cannot be copied to $dir (not a folder of this user's own);" \
             "set KORVALIN_WINE_HOME to a path without them"; return; }
    local lib
    for lib in i386-linux-gnu x86_64-linux-gnu; do
      mkdir -p "$dir/lib/$lib" &&
        cp "$home/lib/$lib/libqemuwineshim.so" "$dir/lib/$lib/.libqemuwineshim.so.$$" &&
        mv -f "$dir/lib/$lib/.libqemuwineshim.so.$$" "$dir/lib/$lib/libqemuwineshim.so" ||
        { echo "fail: cannot copy the qemu shim to $dir"; return; }
    done
    echo "wine: the Wine folder's path has a blank or a colon, which LD_PRELOAD cannot name;" \
         "the qemu shim is preloaded from a copy in $dir" >&2
  fi

  shim_version_note "$(/usr/bin/qemu-i386-static --version 2>&1)" \
                    "$("$server" --version 2>&1)" >&2
  echo ok
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  root=$(cd "$(dirname "$0")/../.." && pwd)
  . "$root/scripts/wine-env.sh"
  build_shim
fi
