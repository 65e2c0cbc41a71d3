# Sourced by the scripts that run Windows programs: where Wine keeps its files
# for this checkout, and Wine's settings. Needs $root (the checkout).
export KORVALIN_WINE_HOME=${KORVALIN_WINE_HOME:-$root/build/wine}
export WINEPREFIX=${WINEPREFIX:-$KORVALIN_WINE_HOME/prefix}
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG--all}
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono, no Gecko
