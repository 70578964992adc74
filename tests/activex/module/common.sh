# Shared by the module's shell tests: a fresh private Wine prefix and checks.
set -euo pipefail

# Makes $1 a new, empty 32-bit prefix and uses it for every wine call after.
fresh_prefix() {
  export WINEPREFIX=$1 WINEDEBUG=-all WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml="
  if [ -d "$WINEPREFIX" ]; then
    wineserver -w
    rm -rf "$WINEPREFIX"
  fi
  mkdir -p "$(dirname "$WINEPREFIX")"
  echo "== fresh prefix $WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
  trap 'wineserver -w' EXIT
}

step() { echo "== $*"; }

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs a wine command and checks its exit code: expect_rc CODE cmd...
expect_rc() {
  local want=$1 rc=0
  shift
  wine "$@" || rc=$?
  [ "$rc" -eq "$want" ] || fail "wine $* exited $rc, expected $want"
}
