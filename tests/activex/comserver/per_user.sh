#!/usr/bin/env bash
# DllInstall's per-user switch: "user" and "USER" register under
# HKCU\Software\Classes only; "users", "user " and no command line register
# machine-wide. One process each, since the switch never turns off.
# Usage: per_user.sh <module_registration_test.exe> <ZIDav.dll> <prefix>
. "$(dirname "$0")/common.sh"
test_exe=$1 dll=$2
fresh_prefix "$3"
dllw=$(winepath -w "$dll")

for t in PerUser.User PerUser.UpperCase MachineWide.UserFollowedByS \
         MachineWide.UserFollowedBySpace MachineWide.NullCommandLine; do
  step "$t"
  expect_rc 0 "$test_exe" --gtest_filter="$t"
done

# The installer's own spelling: regsvr32 /n /i:user calls DllInstall(TRUE, "user").
step "regsvr32 /n /i:user"
expect_rc 0 regsvr32 /s /n /i:user "$dllw"
out=$(wine reg query 'HKCU\Software\Classes\YRDerUvi.1\CLSID' /ve | tr -d '\r')
echo "$out"
grep -q '{98F22D0A-B97F-4AF4-8E4C-A6596C8CDD4C}' <<<"$out" || fail "no per-user ProgID"
rc=0; wine reg query 'HKLM\Software\Classes\YRDerUvi.1' >/dev/null 2>&1 || rc=$?
[ "$rc" -ne 0 ] || fail "per-user registration wrote HKLM\\Software\\Classes\\YRDerUvi.1"
step "regsvr32 /u /n /i:user"
expect_rc 0 regsvr32 /s /u /n /i:user "$dllw"
rc=0; wine reg query 'HKCU\Software\Classes\YRDerUvi.1' >/dev/null 2>&1 || rc=$?
[ "$rc" -ne 0 ] || fail "per-user unregistration left YRDerUvi.1"
echo "ok"
