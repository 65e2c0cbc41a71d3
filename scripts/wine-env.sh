# Sourced by the scripts that run Windows programs: Wine's settings, and a
# prefix of the project's own, made on first use.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine: preparing the Wine prefix in $WINEPREFIX"
  timeout 300 /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
  timeout 60 wineserver -w || true
fi
