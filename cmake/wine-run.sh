#!/usr/bin/env bash
# Runs a Windows program under Wine, the emulator of the Windows trees' tests.
# Each run gets a prefix of its own unless the caller sets WINEPREFIX: a copy of
# the tree's template prefix (made once, never run in), removed afterwards, so
# that nothing one test or the main job leaves in a registry reaches another.
# WINEARCH follows the tree (ZIDAV_WINEARCH, default win32), and so does the
# loader (ZIDAV_WINE_LOADER, default wine): a 64-bit tree names wine64.
set -u
prog=$1; shift
export WINEDEBUG=${WINEDEBUG:--all}
export WINEARCH=${ZIDAV_WINEARCH:-win32}
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

# Creates prefix $1 once; concurrent callers wait on a lock.
make_prefix() {
  local p=$1
  [ -f "$p/system.reg" ] && return
  mkdir -p "$(dirname "$p")"
  ( flock 9; [ -f "$p/system.reg" ] || { WINEPREFIX=$p wineboot -i >/dev/null 2>&1; WINEPREFIX=$p wineserver -w; } ) 9>"$p.lock"
}

private=""
if [ -z "${WINEPREFIX:-}" ]; then
  tree=$(cd "$(dirname "$prog")" && pwd)
  while [ "$tree" != / ] && [ ! -f "$tree/CMakeCache.txt" ]; do tree=$(dirname "$tree"); done
  [ "$tree" = / ] && tree=$(cd "$(dirname "$prog")" && pwd)
  make_prefix "$tree/wineprefix-template"
  mkdir -p "$tree/prefixes"
  private=$(mktemp -d "$tree/prefixes/run.XXXXXX")
  # Hard links keep a copy nearly free on disk; the registry files, which Wine
  # rewrites, are copied outright so that the template never changes.
  cp -al "$tree/wineprefix-template/." "$private/"
  for f in "$private"/*.reg; do
    rm -f "$f"
    cp -p "$tree/wineprefix-template/${f##*/}" "$f"
  done
  export WINEPREFIX=$private
else
  make_prefix "$WINEPREFIX"
fi
"${ZIDAV_WINE_LOADER:-wine}" "$prog" "$@"
rc=$?
if [ -n "$private" ]; then
  wineserver -w
  rm -rf "$private"
fi
exit $rc
