# Shared by the module's shell tests: a fresh private Wine prefix and checks.
set -euo pipefail

# The tree's bitness: a 32-bit prefix and loader, or in the 64-bit tree a
# 64-bit (WoW64) prefix and wine64, so that `wine cscript` and `wine regsvr32`
# are the hosts of the module's own bitness.
wine() { command "${ZIDAV_WINE_LOADER:-wine}" "$@"; }

# Makes $1 a new, empty prefix of the tree's bitness and uses it for every wine call after.
. "$(dirname "${BASH_SOURCE[0]}")/../../../cmake/wine-prefix.sh"
fresh_prefix() {
  echo "== fresh prefix $1"
  zidav_fresh_prefix "$1"
  trap 'wineserver -w' EXIT
}

. "$(dirname "${BASH_SOURCE[0]}")/../../lib/check.sh"

# Runs a wine command and checks its exit code: expect_rc CODE cmd...
expect_rc() {
  local want=$1 rc=0
  shift
  wine "$@" || rc=$?
  [ "$rc" -eq "$want" ] || fail "wine $* exited $rc, expected $want"
}
