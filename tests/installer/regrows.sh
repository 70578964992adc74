#!/usr/bin/env bash
# regrows on scripts made for the purpose: the text that Windows Installer
# would read as references is escaped, and scripts it cannot turn into rows
# (malformed, another root than HKCR, text beyond ASCII) fail without output;
# ForceRemove keys become the rows that delete them first.
# The rows of the real scripts are compared with regsvr32's in msi.sh.
# Usage: regrows.sh REGROWS IDL WORK_DIR
set -euo pipefail
regrows=$1 idl=$2 work=$3
. "$(dirname "${BASH_SOURCE[0]}")/../lib/check.sh"

rm -rf "$work" && mkdir -p "$work"
run() {  # run NAME SCRIPT_TEXT: regrows on one script; its exit code
  printf '%s\r\n' "$2" >"$work/$1.rgs"
  local rc=0
  "$regrows" --idl "$idl" --appid '{F54DBCF2-32A3-4D69-AC7E-A496A327A80B}' --component C \
    --file-key F --folder-property P --key-prefix 'Software\Classes\' --no-header \
    -o "$work/$1.idt" "$work/$1.rgs" 2>"$work/$1.err" || rc=$?
  return $rc
}

run escapes "HKCR { T = s '[x]' { val N = s '#1' val M = s '%MODULE%' } }" ||
  fail "escapes: $(cat "$work/escapes.err")"
for want in $'Software\\Classes\\T\t\t[\\[]x[\\]]\t' $'Software\\Classes\\T\tN\t##1\t' \
            $'Software\\Classes\\T\tM\t[#F]\t'; do
  grep -qF "$want" "$work/escapes.idt" || fail "escapes: no row with '$want'"
done

# ForceRemove keys become RemoveRegistry rows, topmost only; NoRemove and
# plain keys do not.
printf '%s\r\n' "HKCR { NoRemove A { ForceRemove B { ForceRemove C { val V = s 'x' } } } D = s 'y' }" \
  >"$work/force.rgs"
"$regrows" --idl "$idl" --appid '{F54DBCF2-32A3-4D69-AC7E-A496A327A80B}' --component C \
  --file-key F --folder-property P --key-prefix 'Software\Classes\' --no-header \
  --remove-out "$work/force-remove.idt" -o "$work/force.idt" "$work/force.rgs" ||
  fail "force: regrows failed"
got=$(tail -n +4 "$work/force-remove.idt" | tr -d '\r' | cut -f3,4)
[ "$got" = $'Software\\Classes\\A\\B\t-' ] || fail "force: RemoveRegistry rows are: $got"

# The type library's file under the module's platform; without HELPDIR when
# the other module's rows hold it.
# name | options | rows that must be there | rows that must not
tl='Software\Classes\TypeLib\{044A8667-08DD-4B96-8C69-D5C32C259868}\1.0'
platforms=(
  "default|--folder-property P|$tl\0\win32	|$tl\0\win64	"
  "win64|--folder-property P --platform win64|$tl\0\win64	|$tl\0\win32	"
  "helpdir|--folder-property P --platform win64|$tl\HELPDIR		[P]	|"
  "no helpdir|--no-helpdir|$tl\FLAGS		8	|$tl\HELPDIR	"
)
printf '%s\r\n' "HKCR { T = s 'x' }" >"$work/plain.rgs"
for c in "${platforms[@]}"; do
  IFS='|' read -r name opts want unwanted <<<"$c"
  # shellcheck disable=SC2086
  "$regrows" --idl "$idl" --appid '{F54DBCF2-32A3-4D69-AC7E-A496A327A80B}' --component C \
    --file-key F $opts --key-prefix 'Software\Classes\' --lib-flags 8 --no-header \
    -o "$work/platform.idt" "$work/plain.rgs" || fail "$name: regrows failed"
  grep -qF "$want" "$work/platform.idt" || fail "$name: no row with '$want'"
  if [ -n "$unwanted" ] && grep -qF "$unwanted" "$work/platform.idt"; then
    fail "$name: a row with '$unwanted'"
  fi
done
# Command lines it refuses: exit 2.
# name | options
refused=(
  "unknown platform|--folder-property P --platform win16"
  "no folder|"
  "folder and no helpdir|--folder-property P --no-helpdir"
)
for c in "${refused[@]}"; do
  IFS='|' read -r name opts <<<"$c"
  rc=0
  # shellcheck disable=SC2086
  "$regrows" --idl "$idl" --appid '{F54DBCF2-32A3-4D69-AC7E-A496A327A80B}' --component C \
    --file-key F $opts -o "$work/refused.idt" "$work/plain.rgs" 2>/dev/null || rc=$?
  [ "$rc" -eq 2 ] || fail "$name: regrows exited $rc, not 2"
done

# name | script
cases=(
  "malformed|HKCR { T = s 'x'"
  "machine root|HKLM { Software { T = s 'x' } }"
  "unknown variable|HKCR { T = s '%NOSUCH%' }"
  "beyond ASCII|HKCR { T = s 'caf$(printf '\xe9')' }"
)
for c in "${cases[@]}"; do
  name=${c%%|*} script=${c#*|}
  file=${name// /_}
  if run "$file" "$script"; then
    fail "$name: regrows succeeded"
  fi
  [ ! -e "$work/$file.idt" ] || fail "$name: regrows wrote rows"
  [ -s "$work/$file.err" ] || fail "$name: regrows said nothing"
  echo "$name: $(cat "$work/$file.err")"
done
echo ok
