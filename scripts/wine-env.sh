# Sourced by the scripts that run Windows programs: where Wine keeps its files
# for this checkout, and Wine's settings. Needs $root (the checkout).
#
# The project's Wine prefix is KORVALIN_WINEPREFIX (default build/wine/prefix),
# never an exported WINEPREFIX: that one is the user's own (a game's prefix, or
# ~/.wine), and this project forces WINEARCH=win32 on its prefix and ends every
# process in it when it stops (wine-run.sh --stop).
export KORVALIN_WINE_HOME=${KORVALIN_WINE_HOME:-$root/build/wine}
export KORVALIN_WINEPREFIX=${KORVALIN_WINEPREFIX:-$KORVALIN_WINE_HOME/prefix}
export WINEPREFIX=$KORVALIN_WINEPREFIX
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG--all}
# No Mono, no Gecko; overrides set by the caller are kept after these.
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

# The emulated route preloads the qemu shim into every 32-bit process:
# korvalin_shim_preload is the LD_PRELOAD entry, $dir/$LIB/libqemuwineshim.so
# with ld.so picking lib/i386-linux-gnu or lib/x86_64-linux-gnu by the process's
# class; korvalin_shim_dir is that $dir. LD_PRELOAD splits its list at blanks
# and colons, so a checkout whose path holds either cannot be named there:
# wine32/build-shim.sh then copies the shim to a folder of this user's own
# under /tmp, one per checkout.
korvalin_shim_dir() {
  case "$KORVALIN_WINE_HOME" in
    *[\ :]*) echo "/tmp/korvalin-shim-$(id -u)/$(printf '%s' "$KORVALIN_WINE_HOME" | cksum | cut -d ' ' -f 1)" ;;
    *) echo "$KORVALIN_WINE_HOME" ;;
  esac
}
korvalin_shim_preload() { echo "$(korvalin_shim_dir)/\$LIB/libqemuwineshim.so"; }
