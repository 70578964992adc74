#!/usr/bin/env bash
# A DllInstall registration that fails part-way is rolled back.
# Usage: rollback.sh <module_registration_test.exe> <ZIDav.dll> <prefix>
. "$(dirname "$0")/common.sh"
test_exe=$1
fresh_prefix "$3"
step "Rollback.*"
expect_rc 0 "$test_exe" --gtest_filter='Rollback.*'
echo "ok"
