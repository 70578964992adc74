#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's private prefix.
# WINEPREFIX may be set by the caller; otherwise the prefix sits beside the
# program's build tree (build/windows/wineprefix).
set -u
prog=$1; shift
if [ -z "${WINEPREFIX:-}" ]; then
  dir=$(cd "$(dirname "$prog")" && pwd)
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ "$dir" = / ] && dir=$(cd "$(dirname "$prog")" && pwd)
  export WINEPREFIX="$dir/wineprefix"
fi
export WINEDEBUG=${WINEDEBUG:--all}
export WINEARCH=win32
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # First use: create the prefix once; concurrent callers wait on a lock.
  mkdir -p "$(dirname "$WINEPREFIX")"
  ( flock 9; [ -f "$WINEPREFIX/system.reg" ] || { wineboot -i >/dev/null 2>&1; wineserver -w; } ) 9>"$WINEPREFIX.lock"
fi
wine "$prog" "$@"
rc=$?
exit $rc
