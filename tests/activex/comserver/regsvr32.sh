#!/usr/bin/env bash
# regsvr32 registers the module; the registry, type library, activation and a
# cross-apartment call are read back; regsvr32 /u removes it again.
# Usage: regsvr32.sh <module_registration_test.exe> <ZIDav.dll> <prefix>
. "$(dirname "$0")/common.sh"
test_exe=$1 dll=$2
fresh_prefix "$3"
dllw=$(winepath -w "$dll")

step "regsvr32 $dllw"
expect_rc 0 regsvr32 /s "$dllw"
expect_rc 0 "$test_exe" --gtest_filter='Registered.*'

step "regsvr32 /u $dllw"
expect_rc 0 regsvr32 /s /u "$dllw"
expect_rc 0 "$test_exe" --gtest_filter='Unregistered.*'

echo "ok"
