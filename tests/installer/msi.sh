#!/usr/bin/env bash
# ZIDav.msi under Wine's msiexec, per machine or per user (ALLUSERS=""):
#   1. install in a fresh prefix: the file is the packaged DLL, the browser key
#      names it with the module's own version information, and nothing is
#      written outside the package's keys and Windows Installer's bookkeeping;
#      per machine, both script samples give the known base64 through COM;
#   2. in a second fresh prefix, regsvr32 registers the same DLL at the same
#      path: its registry rows equal the package's;
#   3. uninstall: the registry equals the one before the install (apart from
#      Windows Installer's own empty keys), and the install folder is gone;
#   4. a class key with stale content is replaced on install, as regsvr32's
#      ForceRemove does, and removed on uninstall.
# Usage: msi.sh machine|user ZIDav.msi STAGED_DLL EXAMPLES_DIR NPHOST_EXE WORK_DIR
set -euo pipefail
mode=$1 msi=$2 dll=$3 examples=$4 nphost=$5 work=$6
here=$(cd "$(dirname "$0")" && pwd)
regdiff() { python3 "$here/regdiff.py" "$@"; }
. "$(dirname "${BASH_SOURCE[0]}")/../lib/check.sh"

# Makes $1 a new 32-bit prefix and uses it for every wine call after.
. "$here/../../cmake/wine-prefix.sh"
fresh_prefix() {
  zidav_fresh_prefix "$1" win32
  # One server for the whole test (it lingers 60 s after its last process,
  # and stop_servers ends it): Wine rewrites its display keys
  # (HKLM\System\...\Control\Video) in every new server session.
  wineserver -p60
}
# Runs what the checks will run once before the first export, so that what
# Wine registers for itself on first use (the script hosts' own type
# libraries) is in both exports.
warm_up() {
  printf 'WScript.Echo("x");\n' >"$work/warm.js"
  printf 'WScript.Echo "x"\n' >"$work/warm.vbs"
  (cd "$work" && wine cscript //nologo warm.js && wine cscript //nologo warm.vbs) >/dev/null 2>&1 ||
    fail "cscript does not run"
}
# Exports HKLM and HKCU of the current prefix as $work/$1-HKLM.reg, -HKCU.reg.
export_registry() {
  local h
  for h in HKLM HKCU; do
    wine reg export "$h" "$work/$1-$h.reg" /y >/dev/null 2>&1 || fail "reg export $h"
  done
}

rm -rf "$work" && mkdir -p "$work"
stop_servers() {
  local p
  for p in msi-prefix regsvr32-prefix; do
    [ ! -d "$work/$p" ] || WINEPREFIX=$work/$p wineserver -k 2>/dev/null || true
  done
}
trap stop_servers EXIT
if [ "$mode" = machine ]; then
  hive=HKLM
  props=()
  regsvr32_args=(/s)
else
  hive=HKCU
  # What cmd spells ALLUSERS="": wine would hand msiexec the quotes escaped.
  props=('ALLUSERS=')
  regsvr32_args=(/s /n /i:user)
fi
classes="$hive\\Software\\Classes"
plugin_key="$hive\\Software\\MozillaPlugins\\@zidav/ZIDav"
# What Windows Installer writes about every package it installs, and keeps
# (as empty keys) after the last one is gone.
bookkeeping='HKEY_LOCAL_MACHINE\Software\Classes\Installer'
bookkeeping+=',HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Installer'
bookkeeping+=',HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Uninstall'
bookkeeping+=',HKEY_CURRENT_USER\Software\Microsoft\Installer'
# Wine's display driver records each new desktop there, under a fresh GUID.
volatile='HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Video'
long() { sed 's/^HKLM/HKEY_LOCAL_MACHINE/; s/^HKCU/HKEY_CURRENT_USER/' <<<"$1"; }

step "$mode: install"
fresh_prefix "$work/msi-prefix"
warm_up
export_registry before
wine msiexec /i "$(winepath -w "$msi")" "${props[@]}" /qn || fail "msiexec /i exited $?"
export_registry installed

path=$(regdiff value "$work/installed-$hive.reg" "$(long "$plugin_key")" Path) ||
  fail "no Path under $plugin_key"
echo "installed as $path"
unix_path=$(winepath -u "$path")
cmp "$unix_path" "$dll" || fail "$path is not the packaged DLL"
if [ "$mode" = user ]; then
  case "$path" in *\\AppData\\Local\\Programs\\ZIDav\\ZIDav.dll) ;;
    *) fail "a per-user install went to $path" ;; esac
fi

step "$mode: the browser's plug-in key against the file's version information"
info=$(python3 "$here/versioninfo.py" "$unix_path")
want_of() { sed -n "s/^$1=//p" <<<"$info"; }
for pair in "ProductName:ProductName" "Description:FileDescription" "Version:FileVersion"; do
  name=${pair%%:*} field=${pair#*:}
  got=$(regdiff value "$work/installed-$hive.reg" "$(long "$plugin_key")" "$name") ||
    fail "no $name under $plugin_key"
  [ "$got" = "$(want_of "$field")" ] || fail "$name is '$got', the file says '$(want_of "$field")'"
done
got=$(regdiff value "$work/installed-$hive.reg" "$(long "$plugin_key")" Vendor) || fail "no Vendor"
[ "$got" = ZIDav ] || fail "Vendor is '$got'"
mime=$(want_of MIMEType)
[ "$mime" = application/vellum ] || fail "the file's MIME type is '$mime'"
grep -qi "^\[$(long "$plugin_key" | sed 's/\\/\\\\/g')\\\\MimeTypes\\\\$mime\]" \
  <(iconv -f utf-16 -t utf-8 "$work/installed-$hive.reg" | tr -d '\r') ||
  fail "no MimeTypes\\$mime under $plugin_key"
step "$mode: nphost --discover finds the installed plug-in and drives it with an 84-byte table"
out=$(wine "$nphost" --discover --funcs-size 84 gzip64 abc 3 2>&1 | tr -d '\r') || fail "nphost --discover: $out"
echo "$out"
grep -qF "$path" <<<"$(head -n 1 <<<"$out")" || fail "nphost --discover did not load $path"
grep -qxF 'gzip64 -> "H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA="' <<<"$out" || fail "nphost --discover answered: $out"
step "$mode: the key's Path loads as a plug-in"
out=$(wine "$nphost" "$path" gzip64 abc 3 2>&1 | tr -d '\r') || fail "nphost: $out"
grep -qxF 'gzip64 -> "H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA="' <<<"$out" || fail "nphost answered: $out"

step "$mode: nothing written outside the package's keys"
ours="$(long "$classes"),$(long "$hive\\Software\\MozillaPlugins"),$bookkeeping"
regdiff only "$work/before-HKLM.reg" "$work/installed-HKLM.reg" "$ours" || fail "stray HKLM keys"
regdiff only "$work/before-HKCU.reg" "$work/installed-HKCU.reg" "$ours" || fail "stray HKCU keys"

if [ "$mode" = machine ]; then
  # Wine's COM reads only the machine-wide classes, so only this mode can
  # activate the control.
  step "$mode: script hosts"
  cp "$examples/gzip64.js" "$examples/gzip64.vbs" "$work/"
  for s in gzip64.js gzip64.vbs; do
    out=$(cd "$work" && wine cscript //nologo "$s" 2>&1 | tr -d '\r') || fail "$s: $out"
    [ "$out" = 'H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA=' ] || fail "$s printed: $out"
    echo "$s: $out"
  done
fi

step "$mode: regsvr32 ${regsvr32_args[*]} at the same path, in a prefix of its own"
msi_prefix=$WINEPREFIX
fresh_prefix "$work/regsvr32-prefix"
warm_up
export_registry reg-before
copy=$(winepath -u "$path")
mkdir -p "$(dirname "$copy")"
cp "$dll" "$copy"
wine regsvr32 "${regsvr32_args[@]}" "$path" || fail "regsvr32 exited $?"
export_registry reg-after
wineserver -k
# Per user, Wine's RegisterTypeLibForUser and the proxy/stub (in either mode)
# write machine-wide: the per-user package writes those rows under HKCU, as
# Windows' RegisterTypeLibForUser would, so both classes roots count there.
theirs="$(long "$classes"),!HKEY_LOCAL_MACHINE\Software\Classes\Installer"
if [ "$mode" = user ]; then
  regdiff rows "$work/reg-before-HKLM.reg" "$work/reg-after-HKLM.reg" \
    'HKEY_LOCAL_MACHINE\Software\Classes' >"$work/reg-hklm-rows.txt"
  regdiff rows "$work/reg-before-HKCU.reg" "$work/reg-after-HKCU.reg" \
    'HKEY_CURRENT_USER\Software\Classes' >"$work/reg-hkcu-rows.txt"
  sort -u "$work/reg-hklm-rows.txt" "$work/reg-hkcu-rows.txt" >"$work/reg-rows.txt"
  regdiff rows "$work/before-HKCU.reg" "$work/installed-HKCU.reg" "$theirs" |
    sort -u >"$work/msi-rows.txt"
  diff -u "$work/reg-rows.txt" "$work/msi-rows.txt" || fail "the package's rows differ from regsvr32's"
  echo "same $(wc -l <"$work/msi-rows.txt") rows"
else
  regdiff same-rows "$work/before-HKLM.reg" "$work/installed-HKLM.reg" "$theirs" \
    "$work/reg-before-HKLM.reg" "$work/reg-after-HKLM.reg" "$theirs" ||
    fail "the package's rows differ from regsvr32's"
fi

step "$mode: uninstall"
export WINEPREFIX=$msi_prefix
wine msiexec /x "$(winepath -w "$msi")" "${props[@]}" /qn || fail "msiexec /x exited $?"
export_registry after
for h in HKLM HKCU; do
  regdiff restored "$work/before-$h.reg" "$work/after-$h.reg" "$bookkeeping" "$volatile" ||
    fail "$h after the uninstall differs from before the install"
done
[ ! -e "$(dirname "$unix_path")" ] || fail "$(dirname "$path") is still there"

# regsvr32 deletes a ForceRemove key with what an older registration left in
# it before it writes; the package does the same on install.
step "$mode: a stale class key is replaced on install"
class_key="$classes\\CLSID\\{98F22D0A-B97F-4AF4-8E4C-A6596C8CDD4C}"
wine reg add "$class_key\\LocalServer32" /ve /d 'C:\stale.exe' /f >/dev/null ||
  fail "cannot seed $class_key"
wine msiexec /i "$(winepath -w "$msi")" "${props[@]}" /qn || fail "msiexec /i exited $?"
if wine reg query "$class_key\\LocalServer32" >/dev/null 2>&1; then
  fail "the install kept $class_key\\LocalServer32"
fi
wine reg query "$class_key\\InprocServer32" /ve | tr -d '\r' | grep -qF "$path" ||
  fail "the install did not write $class_key\\InprocServer32"
wine msiexec /x "$(winepath -w "$msi")" "${props[@]}" /qn || fail "msiexec /x exited $?"
if wine reg query "$class_key" >/dev/null 2>&1; then
  fail "the uninstall left $class_key"
fi
echo ok
