#!/usr/bin/env bash
# ZIDav.dll and ZIDav64.dll registered side by side in one fresh 64-bit (WoW64)
# prefix, in both orders: each regsvr32 of its own bitness, both cscripts of
# both bitnesses running the JScript and VBScript samples, and each
# bitness's registration read back with a cross-apartment call through its
# own proxy/stub. Registering or unregistering either module leaves the
# other's registry view as that module registered it, and a registration that
# could not put the other's keys back fails instead; at the end nothing of
# either is left in either view.
# Usage: side_by_side.sh <ZIDav.dll> <ZIDav64.dll> <examples dir> <prefix>
#                        <32-bit module_registration_test.exe> <64-bit one>
set -euo pipefail
dll32=$1 dll64=$2 examples=$3 test32=$5 test64=$6
[ -f "$dll32" ] || { echo "FAIL: no 32-bit module at $dll32: build the 32-bit tree (build/windows) first" >&2; exit 1; }
[ -f "$test32" ] || { echo "FAIL: no 32-bit registration test at $test32: build the 32-bit tree first" >&2; exit 1; }
. "$(dirname "$0")/../activex/comserver/common.sh"
export ZIDAV_WINEARCH=win64
fresh_prefix "$4"
wine64=/usr/lib/wine/wine64
abc64='H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA='
clsid='{98F22D0A-B97F-4AF4-8E4C-A6596C8CDD4C}'
libid='{044A8667-08DD-4B96-8C69-D5C32C259868}'
d32=$(winepath -w "$dll32")
d64=$(winepath -w "$dll64")
js=$(winepath -w "$examples/gzip64.js")
vbs=$(winepath -w "$examples/gzip64.vbs")

# The hosts by bitness: the 64-bit ones from system32 through wine64, the
# 32-bit ones from syswow64.
cscript64() { "$wine64" cscript //nologo "$@"; }
cscript32() { "$wine64" 'C:\windows\syswow64\cscript.exe' //nologo "$@"; }

# regsvr BITS [/u]: the regsvr32 of that bitness on its module.
regsvr() {
  local bits=$1 rc=0 exe=regsvr32 dll=$d64
  shift
  [ "$bits" = 32 ] && exe='C:\windows\syswow64\regsvr32.exe' dll=$d32
  "$wine64" "$exe" /s "$@" "$dll" || rc=$?
  [ "$rc" -eq 0 ] || fail "$bits-bit regsvr32 $* $dll exited $rc"
}

# Both samples on the hosts of bitness $1 must give the known "abc" string
# (works) or fail with exit code 1 (fails): hosts BITS works|fails.
hosts() {
  local host=cscript$1 want=$2 s rc out
  for s in "$js" "$vbs"; do
    rc=0; out=$("$host" "$s" abc | tr -d '\r') || rc=$?
    echo "$host $(basename "${s//\\//}"): $out"
    if [ "$want" = works ]; then
      [ "$rc" -eq 0 ] && [ "$out" = "$abc64" ] || fail "$host $s gave rc $rc '$out', expected '$abc64'"
    else
      [ "$rc" -eq 1 ] || fail "$host $s exited $rc, expected the class to be missing for it"
    fi
  done
}

# The registration of bitness $1 read back by a program of that bitness: its
# keys, type library and proxy/stub rows, and a call from an MTA thread to
# the STA's object through the module's own proxy/stub.
com_works() {
  local exe=$test64 rc=0 out
  [ "$1" = 32 ] && exe=$test32
  out=$("$wine64" "$exe" --gtest_filter='Registered.*' 2>&1 | tr -d '\r') || rc=$?
  [ "$rc" -eq 0 ] || { printf '%s\n' "$out"; fail "the $1-bit registration does not read back (exit $rc)"; }
  grep -q '^\[ *OK \] Registered.CrossApartmentCall' <<<"$out" ||
    { printf '%s\n' "$out"; fail "the $1-bit cross-apartment call did not run"; }
  echo "$1-bit registration read back, cross-apartment call through its own proxy/stub: ok"
}

# The InprocServer32 of the class in one registry view (32 or 64), or "<none>".
server() {
  "$wine64" reg query "HKLM\\Software\\Classes\\CLSID\\$clsid\\InprocServer32" /ve /reg:"$1" 2>/dev/null |
    tr -d '\r' | sed -nE 's/.*REG_SZ +//p' | grep . || echo "<none>"
}

# Exports of key $2 in view $1, in UTF-8.
export_key() {
  local f try
  f=$(mktemp); rm -f "$f"
  # Wine's reg.exe now and then exits without writing the file while the
  # wineserver is busy: try again before calling the export failed.
  for try in 1 2 3; do
    "$wine64" reg export "$2" "$(winepath -w "$f")" /reg:"$1" /y >/dev/null 2>&1 && [ -s "$f" ] && break
    rm -f "$f"; sleep 1
  done
  [ -s "$f" ] || fail "reg export $2 /reg:$1 wrote nothing, three times"
  iconv -f UTF-16LE -t UTF-8 "$f" | tr -d '\r' | grep -v '^Windows Registry Editor'
  rm -f "$f"
}

# What a bitness's registration owns in its own view: the redirected Interface
# and CLSID keys.
view_of() {
  export_key "$1" 'HKLM\Software\Classes\Interface'
  export_key "$1" 'HKLM\Software\Classes\CLSID'
}

# Both views of HKLM\Software and HKCU\Software, for the residue check.
snapshot() {
  local v
  for v in 32 64; do
    export_key $v 'HKLM\Software'
    export_key $v 'HKCU\Software'
  done
}

# Both views' Interface and CLSID keys.
both_views() {
  echo "== 32-bit view"; view_of 32
  echo "== 64-bit view"; view_of 64
}

# same_alone BITS HOW: both views, with only the BITS-bit module registered,
# are as the first time only that module was registered (the first call
# records them): the order that led there does not matter.
declare -A alone=()
same_alone() {
  local now
  now=$(both_views)
  if [ -z "${alone[$1]:-}" ]; then
    alone[$1]=$now
    return
  fi
  if [ "$now" != "${alone[$1]}" ]; then
    diff <(echo "${alone[$1]}") <(echo "$now") | head -40
    fail "with only the $1-bit module registered ($2), the views differ from before"
  fi
}

# same_view BITS SAVED WHAT: view BITS still equals SAVED.
same_view() {
  local now
  now=$(view_of "$1")
  if [ "$now" != "$2" ]; then
    diff <(echo "$2") <(echo "$now") | head -40
    fail "$3 changed the $1-bit view"
  fi
}

# Before any registration neither host finds the class. Their first runs also
# register the hosts' own type libraries, which are no residue of ours.
step "nothing registered: no host finds the class"
hosts 32 fails
hosts 64 fails
before=$(snapshot)
[ "$before" = "$(snapshot)" ] || fail "two exports in a row differ: the comparison proves nothing"

# One order: module A ($1 bits) first, then B ($2). Each registration and
# unregistration of one module leaves the other's view as it registered it.
round() {
  local a=$1 b=$2 view_a view_b alone_b probe
  step "only the $a-bit module registered: its hosts work, the $b-bit ones do not see the class"
  regsvr "$a"
  same_alone "$a" "registered first"
  # The other view holds none of the library's own interfaces: no module of
  # that bitness is there to marshal them.
  alone_b=$(view_of "$b")
  ! grep -qiE '175540EB-20AE-434A-B48E-EE6C51897A72|BDE41C65-D8BA-42BE-B94C-195839FD9D40' <<<"$alone_b" ||
    fail "registering only the $a-bit module wrote the library's interfaces into the $b-bit view"
  # Values of other types and a subkey below one of the module's interface
  # keys: the other module's steps must leave them as they are.
  probe="HKLM\\Software\\Classes\\Interface\\{175540EB-20AE-434A-B48E-EE6C51897A72}\\Probe"
  "$wine64" reg add "$probe" /v Count /t REG_DWORD /d 7 /reg:"$a" /f >/dev/null
  "$wine64" reg add "$probe\\Inner" /v Bytes /t REG_BINARY /d 00ff10 /reg:"$a" /f >/dev/null
  "$wine64" reg add "$probe\\Inner" /ve /t REG_MULTI_SZ /d 'one\0two' /reg:"$a" /f >/dev/null
  view_a=$(view_of "$a")
  grep -qF 'hex:00,ff,10' <<<"$view_a" || fail "the probe values were not written: $probe"
  hosts "$a" works
  hosts "$b" fails
  com_works "$a"

  step "the $b-bit module registered beside it: every host works, the $a-bit view is untouched"
  regsvr "$b"
  view_b=$(view_of "$b")
  same_view "$a" "$view_a" "registering the $b-bit module"
  [ "$(server 64)" = "$d64" ] || fail "64-bit view InprocServer32 is $(server 64)"
  [ "$(server 32)" = "$d32" ] || fail "32-bit view InprocServer32 is $(server 32)"
  tl=$("$wine64" reg query "HKLM\\Software\\Classes\\TypeLib\\$libid\\1.0\\0" /s | tr -d '\r')
  grep -qF "win32" <<<"$tl" && grep -qF "win64" <<<"$tl" || fail "type library not registered under both win32 and win64: $tl"
  hosts "$a" works
  hosts "$b" works
  com_works "$a"
  com_works "$b"

  step "the $b-bit module unregistered: the $a-bit view is as it registered it"
  regsvr "$b" /u
  [ "$(server "$b")" = "<none>" ] || fail "the $b-bit view still names $(server "$b")"
  same_view "$a" "$view_a" "unregistering the $b-bit module"
  same_view "$b" "$alone_b" "registering and unregistering the $b-bit module"
  hosts "$a" works
  hosts "$b" fails
  com_works "$a"

  step "the $b-bit module again, then the $a-bit one unregistered: the $b-bit view is as it registered it"
  regsvr "$b"
  same_view "$a" "$view_a" "registering the $b-bit module again"
  same_view "$b" "$view_b" "registering the $b-bit module again"
  "$wine64" reg delete "$probe" /f /reg:"$a" >/dev/null
  regsvr "$a" /u
  [ "$(server "$a")" = "<none>" ] || fail "the $a-bit view still names $(server "$a")"
  same_view "$b" "$view_b" "unregistering the $a-bit module"
  same_alone "$b" "after the $a-bit module was registered and unregistered"
  hosts "$b" works
  hosts "$a" fails
  com_works "$b"

  step "the $b-bit module unregistered too: no host finds the class"
  regsvr "$b" /u
  hosts 32 fails
  hosts 64 fails
}

round 64 32
round 32 64

step "a twin whose interface keys cannot be read: the registration fails and rolls back, leaving them as they are"
for bits in 64 32; do
  exe=$test64
  [ "$bits" = 32 ] && exe=$test32
  rc=0; out=$("$wine64" "$exe" --gtest_filter='TwinKeys.*' 2>&1 | tr -d '\r') || rc=$?
  grep -q '^\[  PASSED  \] 1 test\.' <<<"$out" && [ "$rc" -eq 0 ] ||
    { printf '%s\n' "$out"; fail "the $bits-bit TwinKeys case failed (exit $rc)"; }
  echo "$bits-bit: ok"
done

step "nothing of either module is left in either view"
after=$(snapshot)
if [ "$before" != "$after" ]; then
  diff <(echo "$before") <(echo "$after") | head -40
  fail "the registry differs from before the first registration"
fi
echo "ok"
