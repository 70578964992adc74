# How the shell tests report, shared by all of them. Source it:
#   . "$(dirname "${BASH_SOURCE[0]}")/../lib/check.sh"

# step TEXT: names what the test does next.
step() { echo "== $*"; }

# fail MESSAGE: the test fails. It ends here with status 1, unless it called
# keep_going first: then the failure is counted and the test goes on, and
# finish answers status 1 when any was counted.
check_failures=0
check_keep_going=0
keep_going() { check_keep_going=1; }
fail() {
  echo "FAIL: $*" >&2
  check_failures=$((check_failures + 1))
  [ "$check_keep_going" = 1 ] || exit 1
}
finish() { [ "$check_failures" -eq 0 ]; }
