#!/usr/bin/env bash
# An MSI under Wine's msiexec: ZIDav.msi (32) per machine or per user
# (ALLUSERS=) in a 32-bit prefix, or ZIDav64.msi (64) per machine under the
# 64-bit msiexec of a 64-bit (WoW64) prefix, with ZIDav.dll in the 32-bit
# Program Files folder and ZIDav64.dll in the 64-bit one:
#   1. install in a fresh prefix: each file is the packaged DLL; each browser
#      key (one per registry view) names its own module with the module's
#      version information, loads in nphost of that bitness and is found by
#      its --discover; nothing is written outside the package's keys and
#      Windows Installer's bookkeeping; per machine, the JScript and VBScript
#      samples give the known base64 through COM in every script host;
#   2. in a second fresh prefix, regsvr32 (each bitness's, for ZIDav64.msi)
#      registers the same DLLs at the same paths: its registry rows equal the
#      package's (but for the proxy/stub of two views, see below);
#   3. uninstall: the registry equals the one before the install (apart from
#      Windows Installer's own empty keys), and the install folders are gone;
#   4. a class key with stale content, in each view, is replaced on install,
#      as regsvr32's ForceRemove does, and removed on uninstall;
#   5. ZIDav64.msi: a per-user install is refused and leaves nothing.
# Both prefixes go when the test ends.
# Usage: msi.sh 32 machine|user ZIDav.msi EXAMPLES_DIR WORK_DIR STAGED_DLL NPHOST_EXE
#        msi.sh 64 machine ZIDav64.msi EXAMPLES_DIR WORK_DIR STAGED_DLL32 NPHOST32_EXE
#               STAGED_DLL64 NPHOST64_EXE
set -euo pipefail
bits=$1 mode=$2 msi=$3 examples=$4 work=$5 dll32=$6 nphost32=$7 dll64=${8:-} nphost64=${9:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
[ -f "$msi" ] || fail "no $msi: build the 32-bit tree (build/windows) first, then this tree"
[ -f "$nphost32" ] || fail "no 32-bit nphost at $nphost32: build the 32-bit tree first"
abc64='H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA='
clsid={$(cmake -P "$here/../../cmake/identity-json.cmake" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["ZIDAV_CLSID"])')}
wine64=/usr/lib/wine/wine64

if [ "$bits" = 64 ]; then
  loader=$wine64 arch=win64 boot=$wine64
  hosts=("$wine64 cscript" "$wine64 C:\\windows\\syswow64\\cscript.exe")
else
  loader=wine arch=win32 boot=
  hosts=("wine cscript")
fi
msiexec() { "$loader" msiexec "$@"; }
if [ "$mode" = machine ]; then
  hive=HKEY_LOCAL_MACHINE
  props=()
  regsvr32_args=(/s)
  folder32='Program Files\ZIDav\ZIDav.dll'
else
  hive=HKEY_CURRENT_USER
  # From a Unix shell, the per-user form (ALLUSERS empty).
  props=('ALLUSERS=')
  regsvr32_args=(/s /n /i:user)
  folder32='AppData\Local\Programs\ZIDav\ZIDav.dll'
fi
plugins="$hive\\Software\\MozillaPlugins"
# bits, browser key, staged file, nphost and its loader, where the file goes
# (as Wine names the folders), the view for reg
if [ "$bits" = 64 ]; then
  views=(
    "32|$hklm\\Software\\Wow6432Node\\MozillaPlugins\\@zidav/ZIDav|$dll32|$nphost32|wine|Program Files (x86)\\ZIDav\\ZIDav.dll|32"
    "64|$plugins\\@zidav/ZIDav|$dll64|$nphost64|$wine64|Program Files\\ZIDav\\ZIDav64.dll|64"
  )
  classes="$hklm\\Software\\Classes,$hklm\\Software\\Wow6432Node\\Classes"
  ours="$classes,$plugins,$hklm\\Software\\Wow6432Node\\MozillaPlugins,$bookkeeping"
else
  views=("32|$plugins\\@zidav/ZIDav|$dll32|$nphost32|wine|$folder32|32")
  classes="$hive\\Software\\Classes"
  ours="$classes,$plugins,$bookkeeping"
fi
export_hive() { [ "$hive" = HKEY_LOCAL_MACHINE ] && echo HKLM || echo HKCU; }
h=$(export_hive)

rm -rf "$work" && mkdir -p "$work"
trap 'drop_prefix "$work/msi-prefix"; drop_prefix "$work/regsvr32-prefix"' EXIT

step "$bits-bit package, $mode: install"
fresh_prefix "$work/msi-prefix" "$arch" $boot
warm_up "${hosts[@]}"
export_registry "$loader" before
msiexec /i "$(winepath -w "$msi")" "${props[@]}" /qn || fail "msiexec /i exited $?"
export_registry "$loader" installed

paths=()
for v in "${views[@]}"; do
  IFS='|' read -r vbits key dll nphost nploader where view <<<"$v"
  path=$(regdiff value "$work/installed-$h.reg" "$key" Path) || fail "no Path under $key"
  echo "$vbits-bit: installed as $path"
  case "$path" in *"\\$where") ;; *) fail "the $vbits-bit module went to $path" ;; esac
  paths+=("$path")
  unix_path=$(winepath -u "$path")
  cmp "$unix_path" "$dll" || fail "$path is not the packaged $vbits-bit DLL"

  step "$vbits-bit: the browser key against the file's version information"
  info=$(python3 "$here/versioninfo.py" "$unix_path")
  want_of() { sed -n "s/^$1=//p" <<<"$info"; }
  for pair in "ProductName:ProductName" "Description:FileDescription" "Version:FileVersion"; do
    name=${pair%%:*} field=${pair#*:}
    got=$(regdiff value "$work/installed-$h.reg" "$key" "$name") || fail "no $name under $key"
    [ "$got" = "$(want_of "$field")" ] || fail "$name is '$got', the file says '$(want_of "$field")'"
  done
  got=$(regdiff value "$work/installed-$h.reg" "$key" Vendor) || fail "no Vendor under $key"
  [ "$got" = ZIDav ] || fail "Vendor is '$got'"
  mime=$(want_of MIMEType)
  [ "$mime" = application/vellum ] || fail "the file's MIME type is '$mime'"
  grep -qi "^\[$(sed 's/\\/\\\\/g' <<<"$key")\\\\MimeTypes\\\\$mime\]" \
    <(iconv -f utf-16 -t utf-8 "$work/installed-$h.reg" | tr -d '\r') ||
    fail "no MimeTypes\\$mime under $key"

  step "$vbits-bit: nphost --discover finds its own module; the key's Path loads"
  # The 32-bit browser table as the oldest browsers sized it: 84 bytes.
  table=()
  [ "$vbits" = 64 ] || table=(--funcs-size 84)
  out=$("$nploader" "$nphost" --discover "${table[@]}" gzip64 abc 3 2>&1 | tr -d '\r') ||
    fail "nphost --discover: $out"
  echo "$out"
  grep -qF "$path" <<<"$(head -n 1 <<<"$out")" || fail "nphost --discover did not load $path"
  grep -qxF "gzip64 -> \"$abc64\"" <<<"$out" || fail "nphost --discover answered: $out"
  out=$("$nploader" "$nphost" "$path" gzip64 abc 3 2>&1 | tr -d '\r') || fail "nphost: $out"
  grep -qxF "gzip64 -> \"$abc64\"" <<<"$out" || fail "nphost $path answered: $out"
done

step "nothing written outside the package's keys"
regdiff only "$work/before-HKLM.reg" "$work/installed-HKLM.reg" "$ours" || fail "stray HKLM keys"
regdiff only "$work/before-HKCU.reg" "$work/installed-HKCU.reg" "$ours" || fail "stray HKCU keys"

if [ "$mode" = machine ]; then
  # Wine's COM reads only the machine-wide classes, so only this mode can
  # activate the control.
  step "script hosts"
  script_hosts "$examples" "${hosts[@]}"
fi

step "regsvr32 ${regsvr32_args[*]} at the same paths, in a prefix of its own"
msi_prefix=$WINEPREFIX
fresh_prefix "$work/regsvr32-prefix" "$arch" $boot
warm_up "${hosts[@]}"
export_registry "$loader" reg-before
for i in "${!paths[@]}"; do
  IFS='|' read -r _ _ dll _ <<<"${views[$i]}"
  copy=$(winepath -u "${paths[$i]}")
  mkdir -p "$(dirname "$copy")"
  cp "$dll" "$copy"
done
if [ "$bits" = 64 ]; then
  # ZIDav64.dll first: the package's HELPDIR names its folder, and
  # RegisterTypeLib keeps the HELPDIR of the first registration.
  "$wine64" regsvr32 /s "${paths[1]}" || fail "64-bit regsvr32 exited $?"
  "$wine64" 'C:\windows\syswow64\regsvr32.exe' /s "${paths[0]}" || fail "32-bit regsvr32 exited $?"
else
  wine regsvr32 "${regsvr32_args[@]}" "${paths[0]}" || fail "regsvr32 exited $?"
fi
export_registry "$loader" reg-after
wineserver -k

compare_rows_32() {
  # Per user, Wine's RegisterTypeLibForUser and the proxy/stub (in either
  # mode) write machine-wide: the per-user package writes those rows under
  # HKCU, as Windows' RegisterTypeLibForUser would, so both classes roots
  # count there.
  local theirs="$classes,!$hklm\\Software\\Classes\\Installer"
  if [ "$mode" = user ]; then
    regdiff rows "$work/reg-before-HKLM.reg" "$work/reg-after-HKLM.reg" \
      "$hklm\\Software\\Classes" >"$work/reg-hklm-rows.txt"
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
}
compare_rows_64() {
  # Software\Wow6432Node\Classes shows the 32-bit view's classes, which the
  # export also holds below Software\Classes\Wow6432Node: one root counts.
  local theirs="$hklm\\Software\\Classes,!$hklm\\Software\\Classes\\Installer"
  regdiff rows "$work/before-HKLM.reg" "$work/installed-HKLM.reg" "$theirs" >"$work/msi-rows.txt"
  regdiff rows "$work/reg-before-HKLM.reg" "$work/reg-after-HKLM.reg" "$theirs" >"$work/reg-rows.txt"
  # Wine writes the 32-bit component's ProgID rows into a 32-bit copy of
  # their own, where Windows shares them between the views (as regsvr32
  # under Wine does): such a row counts when the shared one holds the same.
  local progid='^value \| wow6432node\\yrderuvi(\.1)?(\\|\s)' row
  while IFS= read -r row; do
    grep -qxF "${row/wow6432node\\/}" "$work/msi-rows.txt" ||
      fail "32-bit ProgID row with no shared twin: $row"
  done < <(grep -iE "$progid" "$work/msi-rows.txt")
  grep -viE "$progid" "$work/msi-rows.txt" >"$work/msi-rows-shared.txt" || true
  # Each view's proxied interfaces name that module's own proxy/stub, in the
  # package as after both regsvr32 (each module keeps its twin's interface
  # keys through its type-library step).
  local psfactory='"{A817E7A2-43FA-11D0-9E44-00AA00B6770A}"' iid
  for iid in 175540eb-20ae-434a-b48e-ee6c51897a72 a817e7a2-43fa-11d0-9e44-00aa00b6770a; do
    row="value | interface\\{$iid}\\proxystubclsid32 |  | $psfactory"
    grep -qxF "$row" "$work/msi-rows-shared.txt" ||
      fail "the package's 64-bit interface {$iid} does not name its proxy/stub"
    grep -qxF "$row" "$work/reg-rows.txt" ||
      fail "after both regsvr32 the 64-bit interface {$iid} does not name its proxy/stub"
  done
  LC_ALL=C sort "$work/msi-rows-shared.txt" >"$work/msi-rows-compared.txt"
  LC_ALL=C sort "$work/reg-rows.txt" >"$work/reg-rows-compared.txt"
  diff -u "$work/reg-rows-compared.txt" "$work/msi-rows-compared.txt" ||
    fail "the package's rows differ from regsvr32's"
  echo "same $(wc -l <"$work/reg-rows.txt") rows"
}
"compare_rows_$bits"

step "uninstall"
export WINEPREFIX=$msi_prefix
msiexec /x "$(winepath -w "$msi")" "${props[@]}" /qn || fail "msiexec /x exited $?"
export_registry "$loader" after
restored before after
for p in "${paths[@]}"; do
  [ ! -e "$(dirname "$(winepath -u "$p")")" ] || fail "$(dirname "$p") is still there"
done

# regsvr32 deletes a ForceRemove key with what an older registration left in
# it before it writes; the package does the same on install, in each view.
step "a stale class key is replaced on install"
short=HKLM
[ "$hive" = HKEY_LOCAL_MACHINE ] || short=HKCU
class_key="$short\\Software\\Classes\\CLSID\\$clsid"
reg_view() { [ "$bits" = 32 ] || echo "/reg:$1"; }
for v in "${views[@]}"; do
  IFS='|' read -r _ _ _ _ _ _ view <<<"$v"
  # shellcheck disable=SC2046
  "$loader" reg add "$class_key\\LocalServer32" /ve /d 'C:\stale.exe' $(reg_view "$view") /f >/dev/null ||
    fail "cannot seed $class_key in the $view-bit view"
done
msiexec /i "$(winepath -w "$msi")" "${props[@]}" /qn || fail "msiexec /i exited $?"
for i in "${!views[@]}"; do
  IFS='|' read -r _ _ _ _ _ _ view <<<"${views[$i]}"
  # shellcheck disable=SC2046
  if "$loader" reg query "$class_key\\LocalServer32" $(reg_view "$view") >/dev/null 2>&1; then
    fail "the install kept $class_key\\LocalServer32 in the $view-bit view"
  fi
  # shellcheck disable=SC2046
  "$loader" reg query "$class_key\\InprocServer32" /ve $(reg_view "$view") | tr -d '\r' |
    grep -qF "${paths[$i]}" ||
    fail "the install did not write $class_key\\InprocServer32 = ${paths[$i]} in the $view-bit view"
done
msiexec /x "$(winepath -w "$msi")" "${props[@]}" /qn || fail "msiexec /x exited $?"
for v in "${views[@]}"; do
  IFS='|' read -r _ _ _ _ _ _ view <<<"$v"
  # shellcheck disable=SC2046
  if "$loader" reg query "$class_key" $(reg_view "$view") >/dev/null 2>&1; then
    fail "the uninstall left $class_key in the $view-bit view"
  fi
done

if [ "$bits" = 64 ]; then
  # Per user the two browser keys would be one (HKCU\Software has no 32-bit
  # view), so the package refuses.
  step "a per-user install is refused"
  export_registry "$loader" user-before
  rc=0
  msiexec /i "$(winepath -w "$msi")" 'ALLUSERS=' /qn || rc=$?
  [ "$rc" -ne 0 ] || fail "msiexec /i ALLUSERS= succeeded"
  export_registry "$loader" user-after
  restored user-before user-after
  for p in "${paths[@]}"; do
    [ ! -e "$(winepath -u "$p")" ] || fail "the refused install left $p"
  done
fi
echo ok
