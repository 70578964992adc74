#!/usr/bin/env bash
# Script hosts see the control's own error descriptions: cscript running a
# JScript and a VBScript test, in a fresh prefix with the module registered.
# Usage: script_errors.sh <scripts dir> <ZIDav.dll> <prefix>
. "$(dirname "$0")/common.sh"
scripts=$1 dll=$2
fresh_prefix "$3"
expect_rc 0 regsvr32 /s "$(winepath -w "$dll")"
for s in errors.js errors.vbs; do
  step "cscript $s"
  rc=0
  out=$(cd "$scripts" && wine cscript //nologo "$s") || rc=$?
  printf '%s\n' "$out" | tr -d '\r'
  [ "$rc" -eq 0 ] || fail "$s exited $rc"
  [ "$(printf '%s' "$out" | tr -d '\r')" = ok ] || fail "$s did not finish"
done
echo "ok"
