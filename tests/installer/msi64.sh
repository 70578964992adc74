#!/usr/bin/env bash
# ZIDav64.msi under the 64-bit msiexec of a fresh 64-bit (WoW64) prefix:
#   1. install: ZIDav.dll lands in the 32-bit Program Files folder and
#      ZIDav64.dll in the 64-bit one, each the packaged file; each registry
#      view has a browser key naming its own module with the module's version
#      information, which nphost of that bitness finds with --discover;
#      nothing is written outside the package's keys and Windows Installer's
#      bookkeeping; the JScript and VBScript samples run in the 64-bit and the
#      SysWOW64 cscript;
#   2. in a second fresh prefix, the 64-bit regsvr32 registers ZIDav64.dll and
#      then the SysWOW64 one ZIDav.dll at the same paths: the registry rows of
#      both views equal the package's (but for the proxy/stub that the 64-bit
#      interfaces name, see below);
#   3. uninstall: the registry equals the one before the install (apart from
#      Windows Installer's own empty keys), and both folders are gone;
#   4. a class key with stale content, in each view, is replaced on install
#      and removed on uninstall;
#   5. a per-user install is refused and leaves nothing.
# Usage: msi64.sh ZIDav64.msi STAGED_DLL32 STAGED_DLL64 EXAMPLES_DIR NPHOST32_EXE NPHOST64_EXE
#                 WORK_DIR
set -euo pipefail
msi=$1 dll32=$2 dll64=$3 examples=$4 nphost32=$5 nphost64=$6 work=$7
here=$(cd "$(dirname "$0")" && pwd)
regdiff() { python3 "$here/regdiff.py" "$@"; }
. "$(dirname "${BASH_SOURCE[0]}")/../lib/check.sh"

[ -f "$msi" ] || fail "no $msi: build the 32-bit tree (build/windows) first, then this tree"
[ -f "$nphost32" ] || fail "no 32-bit nphost at $nphost32: build the 32-bit tree first"
wine64=/usr/lib/wine/wine64
abc64='H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA='
clsid='{98F22D0A-B97F-4AF4-8E4C-A6596C8CDD4C}'

# Makes $1 a new 64-bit prefix and uses it for every wine call after.
. "$here/../../cmake/wine-prefix.sh"
fresh_prefix() {
  zidav_fresh_prefix "$1" win64 "$wine64"
  # One server for the whole test: Wine rewrites its display keys in every
  # new server session.
  wineserver -p60
}
# The hosts by bitness: the 64-bit ones from system32 through wine64, the
# 32-bit ones from syswow64.
cscript64() { "$wine64" cscript //nologo "$@"; }
cscript32() { "$wine64" 'C:\windows\syswow64\cscript.exe' //nologo "$@"; }
# What Wine registers for itself when a script host first runs goes in
# before the first export.
warm_up() {
  printf 'WScript.Echo("x");\n' >"$work/warm.js"
  printf 'WScript.Echo "x"\n' >"$work/warm.vbs"
  local h
  for h in cscript64 cscript32; do
    (cd "$work" && $h warm.js && $h warm.vbs) >/dev/null 2>&1 || fail "$h does not run"
  done
}
# Exports HKLM and HKCU as $work/$1-HKLM.reg, -HKCU.reg. The 64-bit view
# holds the 32-bit one below its Wow6432Node keys.
export_registry() {
  local h
  for h in HKLM HKCU; do
    "$wine64" reg export "$h" "$work/$1-$h.reg" /y >/dev/null 2>&1 || fail "reg export $h"
  done
}
msiexec() { "$wine64" msiexec "$@"; }

rm -rf "$work" && mkdir -p "$work"
stop_servers() {
  local p
  for p in msi-prefix regsvr32-prefix; do
    [ ! -d "$work/$p" ] || WINEPREFIX=$work/$p wineserver -k 2>/dev/null || true
  done
}
trap stop_servers EXIT
# Where each view's keys sit in the 64-bit view's export.
hklm=HKEY_LOCAL_MACHINE
key64="$hklm\\Software\\MozillaPlugins\\@zidav/ZIDav"
key32="$hklm\\Software\\Wow6432Node\\MozillaPlugins\\@zidav/ZIDav"
bookkeeping="$hklm\\Software\\Classes\\Installer"
bookkeeping+=",$hklm\\Software\\Microsoft\\Windows\\CurrentVersion\\Installer"
bookkeeping+=",$hklm\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
bookkeeping+=",$hklm\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
bookkeeping+=',HKEY_CURRENT_USER\Software\Microsoft\Installer'
volatile="$hklm\\System\\CurrentControlSet\\Control\\Video"
# Both classes roots: the 32-bit view's is Software\Wow6432Node\Classes.
classes="$hklm\\Software\\Classes,$hklm\\Software\\Wow6432Node\\Classes"

step "install"
fresh_prefix "$work/msi-prefix"
warm_up
export_registry before
msi_w=$(winepath -w "$msi")
msiexec /i "$msi_w" /qn || fail "msiexec /i exited $?"
export_registry installed

# bits, browser key, staged file, nphost, Program Files folder (as Wine names it)
views=(
  "32|$key32|$dll32|$nphost32|Program Files (x86)\\ZIDav\\ZIDav.dll"
  "64|$key64|$dll64|$nphost64|Program Files\\ZIDav\\ZIDav64.dll"
)
paths=()
for v in "${views[@]}"; do
  IFS='|' read -r bits key dll nphost where <<<"$v"
  path=$(regdiff value "$work/installed-HKLM.reg" "$key" Path) || fail "no Path under $key"
  echo "$bits-bit: installed as $path"
  case "$path" in *"\\$where") ;; *) fail "the $bits-bit module went to $path" ;; esac
  paths+=("$path")
  unix_path=$(winepath -u "$path")
  cmp "$unix_path" "$dll" || fail "$path is not the packaged $bits-bit DLL"

  step "$bits-bit: the browser key against the file's version information"
  info=$(python3 "$here/versioninfo.py" "$unix_path")
  want_of() { sed -n "s/^$1=//p" <<<"$info"; }
  for pair in "ProductName:ProductName" "Description:FileDescription" "Version:FileVersion"; do
    name=${pair%%:*} field=${pair#*:}
    got=$(regdiff value "$work/installed-HKLM.reg" "$key" "$name") || fail "no $name under $key"
    [ "$got" = "$(want_of "$field")" ] || fail "$name is '$got', the file says '$(want_of "$field")'"
  done
  got=$(regdiff value "$work/installed-HKLM.reg" "$key" Vendor) || fail "no Vendor under $key"
  [ "$got" = ZIDav ] || fail "Vendor is '$got'"
  mime=$(want_of MIMEType)
  [ "$mime" = application/vellum ] || fail "the file's MIME type is '$mime'"
  grep -qi "^\[$(sed 's/\\/\\\\/g' <<<"$key")\\\\MimeTypes\\\\$mime\]" \
    <(iconv -f utf-16 -t utf-8 "$work/installed-HKLM.reg" | tr -d '\r') ||
    fail "no MimeTypes\\$mime under $key"

  step "$bits-bit: nphost --discover finds its own module"
  loader=wine
  [ "$bits" = 32 ] || loader=$wine64
  out=$("$loader" "$nphost" --discover gzip64 abc 3 2>&1 | tr -d '\r') || fail "nphost --discover: $out"
  echo "$out"
  grep -qF "$path" <<<"$(head -n 1 <<<"$out")" || fail "$bits-bit nphost --discover did not load $path"
  grep -qxF "gzip64 -> \"$abc64\"" <<<"$out" || fail "$bits-bit nphost --discover answered: $out"
done

step "nothing written outside the package's keys"
ours="$classes,$hklm\\Software\\MozillaPlugins"
ours+=",$hklm\\Software\\Wow6432Node\\MozillaPlugins,$bookkeeping"
regdiff only "$work/before-HKLM.reg" "$work/installed-HKLM.reg" "$ours" || fail "stray HKLM keys"
regdiff only "$work/before-HKCU.reg" "$work/installed-HKCU.reg" "$ours" || fail "stray HKCU keys"

step "script hosts of both bitnesses"
cp "$examples/gzip64.js" "$examples/gzip64.vbs" "$work/"
for h in cscript64 cscript32; do
  for s in gzip64.js gzip64.vbs; do
    out=$(cd "$work" && $h "$s" 2>&1 | tr -d '\r') || fail "$h $s: $out"
    [ "$out" = "$abc64" ] || fail "$h $s printed: $out"
    echo "$h $s: $out"
  done
done

step "both regsvr32 at the same paths, in a prefix of their own"
msi_prefix=$WINEPREFIX
fresh_prefix "$work/regsvr32-prefix"
warm_up
export_registry reg-before
for p in "${paths[@]}"; do
  mkdir -p "$(dirname "$(winepath -u "$p")")"
done
cp "$dll32" "$(winepath -u "${paths[0]}")"
cp "$dll64" "$(winepath -u "${paths[1]}")"
# ZIDav64.dll first: the package's HELPDIR names its folder, and
# RegisterTypeLib keeps the HELPDIR of the first registration.
"$wine64" regsvr32 /s "${paths[1]}" || fail "64-bit regsvr32 exited $?"
"$wine64" 'C:\windows\syswow64\regsvr32.exe' /s "${paths[0]}" || fail "32-bit regsvr32 exited $?"
export_registry reg-after
wineserver -k
# Software\Wow6432Node\Classes shows the 32-bit view's classes, which the
# export also holds below Software\Classes\Wow6432Node: one root counts.
theirs="$hklm\\Software\\Classes,!$hklm\\Software\\Classes\\Installer"
regdiff rows "$work/before-HKLM.reg" "$work/installed-HKLM.reg" "$theirs" >"$work/msi-rows.txt"
regdiff rows "$work/reg-before-HKLM.reg" "$work/reg-after-HKLM.reg" "$theirs" >"$work/reg-rows.txt"
# Wine writes the 32-bit component's ProgID rows into a 32-bit copy of their
# own, where Windows shares them between the views (as regsvr32 under Wine
# does): such a row counts when the shared one holds the same.
progid='^value \| wow6432node\\yrderuvi(\.1)?(\\|\s)'
while IFS= read -r row; do
  grep -qxF "${row/wow6432node\\/}" "$work/msi-rows.txt" || fail "32-bit ProgID row with no shared twin: $row"
done < <(grep -iE "$progid" "$work/msi-rows.txt")
grep -viE "$progid" "$work/msi-rows.txt" >"$work/msi-rows-shared.txt" || true
# Each RegisterTypeLib under WoW64 also writes the interface keys of the other
# view, with the type-library marshaler: after the 32-bit regsvr32 the 64-bit
# view's proxied interfaces no longer name ZIDav64.dll's proxy/stub. The
# package keeps each view's own proxy/stub, as each module registered alone
# leaves it; those rows must name it, and then count as regsvr32's.
psfactory='"{A817E7A2-43FA-11D0-9E44-00AA00B6770A}"'
psoa='"{00020424-0000-0000-C000-000000000046}"'
own=() theirs_too=()
for iid in 175540eb-20ae-434a-b48e-ee6c51897a72 a817e7a2-43fa-11d0-9e44-00aa00b6770a; do
  row="value | interface\\{$iid}\\proxystubclsid32 |  | "
  grep -qxF "$row$psfactory" "$work/msi-rows-shared.txt" ||
    fail "the package's 64-bit interface {$iid} does not name its proxy/stub"
  grep -qxF "$row$psoa" "$work/reg-rows.txt" ||
    fail "regsvr32 no longer rewrites the 64-bit interface {$iid}: compare it as it is"
  own+=(-e "$row$psfactory") theirs_too+=("$row$psoa")
done
{ grep -vxF "${own[@]}" "$work/msi-rows-shared.txt"; printf '%s\n' "${theirs_too[@]}"; } |
  LC_ALL=C sort >"$work/msi-rows-compared.txt"
LC_ALL=C sort "$work/reg-rows.txt" >"$work/reg-rows-compared.txt"
diff -u "$work/reg-rows-compared.txt" "$work/msi-rows-compared.txt" ||
  fail "the package's rows differ from regsvr32's"
echo "same $(wc -l <"$work/reg-rows.txt") rows"

step "uninstall"
export WINEPREFIX=$msi_prefix
msiexec /x "$msi_w" /qn || fail "msiexec /x exited $?"
export_registry after
for h in HKLM HKCU; do
  regdiff restored "$work/before-$h.reg" "$work/after-$h.reg" "$bookkeeping" "$volatile" ||
    fail "$h after the uninstall differs from before the install"
done
for p in "${paths[@]}"; do
  [ ! -e "$(dirname "$(winepath -u "$p")")" ] || fail "$(dirname "$p") is still there"
done

step "a stale class key in each view is replaced on install"
class_key="HKLM\\Software\\Classes\\CLSID\\$clsid"
for view in 32 64; do
  "$wine64" reg add "$class_key\\LocalServer32" /ve /d 'C:\stale.exe' /reg:$view /f >/dev/null ||
    fail "cannot seed $class_key in the $view-bit view"
done
msiexec /i "$msi_w" /qn || fail "msiexec /i exited $?"
for i in 0 1; do
  view=$((32 * (i + 1)))
  if "$wine64" reg query "$class_key\\LocalServer32" /reg:$view >/dev/null 2>&1; then
    fail "the install kept $class_key\\LocalServer32 in the $view-bit view"
  fi
  "$wine64" reg query "$class_key\\InprocServer32" /ve /reg:$view | tr -d '\r' | grep -qF "${paths[$i]}" ||
    fail "the install did not write $class_key\\InprocServer32 = ${paths[$i]} in the $view-bit view"
done
msiexec /x "$msi_w" /qn || fail "msiexec /x exited $?"
for view in 32 64; do
  if "$wine64" reg query "$class_key" /reg:$view >/dev/null 2>&1; then
    fail "the uninstall left $class_key in the $view-bit view"
  fi
done

# Per user the two browser keys would be one (HKCU\Software has no 32-bit
# view), so the package refuses.
step "a per-user install is refused"
export_registry user-before
rc=0; msiexec /i "$msi_w" 'ALLUSERS=' /qn || rc=$?
[ "$rc" -ne 0 ] || fail "msiexec /i ALLUSERS= succeeded"
export_registry user-after
for h in HKLM HKCU; do
  regdiff restored "$work/user-before-$h.reg" "$work/user-after-$h.reg" "$bookkeeping" "$volatile" ||
    fail "$h changed after the refused install"
done
for p in "${paths[@]}"; do
  [ ! -e "$(winepath -u "$p")" ] || fail "the refused install left $p"
done
echo ok
