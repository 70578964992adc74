#!/usr/bin/env bash
# Proves that the tripwire guards every entry: builds a copy of this tree in
# which ZIDAV_ENTRY realigns nothing, runs the stack alignment test against
# that module, and names every entry that still answered on a misaligned stack
# as on an aligned one, i.e. every entry whose boundary does not ask the
# tripwire. Exit 0 when there is none. Takes a Windows build of the copy.
#   tests/platform/no_realign_check.sh [work-dir]   (default build/no-realign)
set -euo pipefail
root=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
work=${1:-$root/build/no-realign}
rm -rf "$work"
mkdir -p "$work/src"
# The working tree as it is, tracked and new files alike, without build trees.
(cd "$root" && git ls-files -z -co --exclude-standard | tar --null -T - -cf -) | tar -xf - -C "$work/src"
realign='^#define ZIDAV_ENTRY __attribute__((force_align_arg_pointer))$'
mapfile -t headers < <(grep -rl --include='*.h' "$realign" "$work/src")
[ "${#headers[@]}" -gt 0 ] || { echo "no definition of ZIDAV_ENTRY found" >&2; exit 2; }
sed -i "s/$realign/#define ZIDAV_ENTRY/" "${headers[@]}"
echo "== ZIDAV_ENTRY emptied in: ${headers[*]#"$work/src/"}"
cmake -S "$work/src" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$work/src/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release >"$work/configure.log"
cmake --build "$work/build" -j8 --target stack_alignment_test >"$work/build.log"
(cd "$work/build" && ctest -R platform_stack_alignment -V || true) | tr -d '\r' >"$work/run.log"
echo "== test output: $work/run.log"
# Case lines read "ENTRY k= K -> ANSWER"; the k=0 answer is the aligned one.
sed 's/^[0-9]*: //' "$work/run.log" | awk '
  match($0, / k= ?[0-9]+ -> /) {
    entry = substr($0, 1, RSTART - 1); sub(/ +$/, "", entry)
    k = substr($0, RSTART, RLENGTH); gsub(/[^0-9]/, "", k)
    answer = substr($0, RSTART + RLENGTH)
    if (k == 0) { aligned[entry] = answer; next }
    if ((entry in aligned) && answer == aligned[entry] && !(entry in named)) {
      named[entry] = 1; n++
      print "not guarded: " entry " (k=" k " -> " answer ")"
    }
  }
  END { if (n) exit 1; print "every entry refused a misaligned stack" }'
