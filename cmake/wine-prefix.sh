# Sourced by the scripts that need a Wine prefix of their own: makes one afresh.
# (cmake/wine-run.sh, the tests' runner, keeps a template and copies it instead.)

# Makes $1 a new, empty prefix of architecture $2 (default: the tree's,
# ZIDAV_WINEARCH, else win32) and exports it for every wine call after; $3, if
# given, is the loader that runs wineboot (the 64-bit installer test uses
# wine64 there). A server still running in an old prefix of that name is ended first.
zidav_fresh_prefix() {
  export WINEPREFIX=$1 WINEDEBUG=-all WINEARCH=${2:-${ZIDAV_WINEARCH:-win32}}
  export WINEDLLOVERRIDES="mscoree,mshtml="
  if [ -d "$WINEPREFIX" ]; then
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
  fi
  mkdir -p "$(dirname "$WINEPREFIX")"
  if [ -n "${3:-}" ]; then
    "$3" wineboot -i >/dev/null 2>&1
  else
    wineboot -i >/dev/null 2>&1
  fi
  wineserver -w
}
