#!/usr/bin/env bash
# The thread locale before and after every registration export, on success and
# when the module path is too long for the registration steps.
# Usage: locale.sh <module_registration_test.exe> <ZIDav.dll> <prefix>
. "$(dirname "$0")/common.sh"
test_exe=$1
fresh_prefix "$3"
step "Locale.*"
expect_rc 0 "$test_exe" --gtest_filter='Locale.*'
echo "ok"
