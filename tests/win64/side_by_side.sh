#!/usr/bin/env bash
# ZIDav.dll and ZIDav64.dll registered side by side in one fresh 64-bit (WoW64)
# prefix: each regsvr32 of its own bitness, both cscripts of both bitnesses
# running the JScript and VBScript samples, and unregistering either module
# leaves the other one working; at the end nothing of either is left.
# Usage: side_by_side.sh <ZIDav.dll> <ZIDav64.dll> <examples dir> <prefix>
set -euo pipefail
dll32=$1 dll64=$2 examples=$3
[ -f "$dll32" ] || { echo "FAIL: no 32-bit module at $dll32: build the 32-bit tree (build/windows) first" >&2; exit 1; }
. "$(dirname "$0")/../activex/module/common.sh"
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
regsvr64() { "$wine64" regsvr32 /s "$@"; }
regsvr32_wow() { "$wine64" 'C:\windows\syswow64\regsvr32.exe' /s "$@"; }
cscript64() { "$wine64" cscript //nologo "$@"; }
cscript32() { "$wine64" 'C:\windows\syswow64\cscript.exe' //nologo "$@"; }

# Both samples on host $1 must give the known "abc" string (works) or fail
# with exit code 1 (fails): hosts HOST works|fails.
hosts() {
  local host=$1 want=$2 s rc out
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

# The InprocServer32 of the class in one registry view (32 or 64), or "<none>".
server() {
  "$wine64" reg query "HKLM\\Software\\Classes\\CLSID\\$clsid\\InprocServer32" /ve /reg:"$1" 2>/dev/null |
    tr -d '\r' | sed -nE 's/.*REG_SZ +//p' | grep . || echo "<none>"
}

# The classes root of both views, in UTF-8, for the residue check.
snapshot() {
  local v f
  for v in 32 64; do
    f=$(mktemp); rm -f "$f"
    "$wine64" reg export 'HKLM\Software\Classes' "$(winepath -w "$f")" /reg:$v /y >/dev/null
    iconv -f UTF-16LE -t UTF-8 "$f" | tr -d '\r' | grep -v '^Windows Registry Editor'
    rm -f "$f"
  done
}
# Before any registration neither host finds the class. Their first runs also
# register the hosts' own type libraries, which are no residue of ours.
step "nothing registered: no host finds the class"
hosts cscript32 fails
hosts cscript64 fails
before=$(snapshot)

step "only ZIDav.dll registered: 32-bit hosts work, 64-bit hosts do not see the class"
expect_rc 0 'C:\windows\syswow64\regsvr32.exe' /s "$d32"
hosts cscript32 works
hosts cscript64 fails

step "ZIDav64.dll registered beside it: every host works"
rc=0; regsvr64 "$d64" || rc=$?
[ "$rc" -eq 0 ] || fail "64-bit regsvr32 $d64 exited $rc"
[ "$(server 64)" = "$d64" ] || fail "64-bit view InprocServer32 is $(server 64)"
[ "$(server 32)" = "$d32" ] || fail "32-bit view InprocServer32 is $(server 32)"
tl=$("$wine64" reg query "HKLM\\Software\\Classes\\TypeLib\\$libid\\1.0\\0" /s | tr -d '\r')
echo "$tl"
grep -qF "win32" <<<"$tl" && grep -qF "win64" <<<"$tl" || fail "type library not registered under both win32 and win64"
hosts cscript64 works
hosts cscript32 works

step "ZIDav.dll unregistered: the 64-bit hosts still work"
rc=0; regsvr32_wow /u "$d32" || rc=$?
[ "$rc" -eq 0 ] || fail "32-bit regsvr32 /u exited $rc"
[ "$(server 32)" = "<none>" ] || fail "32-bit view still names $(server 32)"
[ "$(server 64)" = "$d64" ] || fail "64-bit view lost its InprocServer32"
hosts cscript64 works
hosts cscript32 fails

step "ZIDav.dll again, then ZIDav64.dll unregistered: the 32-bit hosts still work"
rc=0; regsvr32_wow "$d32" || rc=$?
[ "$rc" -eq 0 ] || fail "32-bit regsvr32 exited $rc"
rc=0; regsvr64 /u "$d64" || rc=$?
[ "$rc" -eq 0 ] || fail "64-bit regsvr32 /u exited $rc"
[ "$(server 64)" = "<none>" ] || fail "64-bit view still names $(server 64)"
hosts cscript32 works
hosts cscript64 fails

step "ZIDav.dll unregistered too: nothing of either module is left"
rc=0; regsvr32_wow /u "$d32" || rc=$?
[ "$rc" -eq 0 ] || fail "32-bit regsvr32 /u exited $rc"
hosts cscript32 fails
after=$(snapshot)
if [ "$before" != "$after" ]; then
  diff <(echo "$before") <(echo "$after") | head -40
  fail "the classes root differs from before the first registration"
fi
echo "ok"
