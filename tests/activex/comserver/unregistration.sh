#!/usr/bin/env bash
# Unregistration that meets a failing step leaves the registry exactly as it
# was: a full export of HKLM\Software and HKCU\Software before each case is
# compared with one after it (a type library already unregistered, a repeated
# unregistration, the rollback of a registration whose type-library key
# refuses its writes).
# Usage: unregistration.sh <module_registration_test.exe> <ZIDav.dll> <prefix>
. "$(dirname "$0")/common.sh"
test_exe=$1
fresh_prefix "$3"
work=$WINEPREFIX/exports
mkdir -p "$work"

# Writes the two exports, as UTF-8 without CRs, into $1.
export_registry() {
  local out=$1 hive
  : >"$out"
  for hive in 'HKLM\Software' 'HKCU\Software'; do
    wine reg export "$hive" "$work/hive.reg" /y >/dev/null
    iconv -f UTF-16LE -t UTF-8 "$work/hive.reg" | tr -d '\r' >>"$out"
  done
}

export_registry "$work/first"
export_registry "$work/second"
cmp -s "$work/first" "$work/second" || fail "two exports in a row differ: the comparison proves nothing"

for case in TypeLibraryAlreadyUnregistered RepeatedUnregistration RollbackAfterTypeLibraryWriteDenied; do
  step "Leftovers.$case"
  export_registry "$work/before"
  rc=0; out=$(wine "$test_exe" --gtest_filter="Leftovers.$case" | tr -d '\r') || rc=$?
  printf '%s\n' "$out"
  [ "$rc" -eq 0 ] || fail "Leftovers.$case exited $rc"
  grep -q '^\[  PASSED  \] 1 test\.' <<<"$out" || fail "Leftovers.$case did not run"
  export_registry "$work/after"
  if ! diff -u "$work/before" "$work/after"; then
    fail "Leftovers.$case changed the registry"
  fi
done
echo "ok"
