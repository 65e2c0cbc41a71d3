# Sourced by the scripts that run Windows programs: where Wine keeps its files
# for this checkout, and Wine's settings. Needs $root (the checkout).
export KORVALIN_WINE_HOME=${KORVALIN_WINE_HOME:-$root/build/wine}
export WINEPREFIX=${WINEPREFIX:-$KORVALIN_WINE_HOME/prefix}
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG--all}
# No Mono, no Gecko; overrides set by the caller are kept after these.
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
