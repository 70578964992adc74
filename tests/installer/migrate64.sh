#!/usr/bin/env bash
# From ZIDav.msi to ZIDav64.msi under the 64-bit msiexec of one fresh 64-bit
# (WoW64) prefix:
#   1. ZIDav.msi, then ZIDav64.msi over it: one entry, "ZIDav (x64)"; both
#      modules in place, both script hosts of both bitnesses and nphost of
#      both bitnesses use them;
#   2. ZIDav.msi then is refused with its message, and changes nothing;
#   3. a repair after ZIDav64.dll was deleted brings it back: REINSTALL=ALL
#      REINSTALLMODE=amus, since Wine's msiexec /fa answers 1605 for the
#      package's path and 1 for its product code;
#   4. a newer ZIDav64.msi (a second 64-bit tree configured with a higher
#      ZIDAV_VERSION, building only the packages) replaces it: one entry, the
#      entry's publisher, version, help link and no Change button, the new
#      ZIDav64.dll, both modules answering; the older package then is refused;
#   5. uninstall: the registry equals the one before step 1, both folders gone;
#   6. ZIDav64.msi installs per machine only: ALLUSERS=1, and 2 with
#      MSIINSTALLPERUSER=1 (which Wine's msiexec installs per machine), write
#      nothing under HKCU; ALLUSERS empty and a quoted "" are refused and
#      change nothing.
# Usage: migrate64.sh SOURCE_DIR ZIDav.msi ZIDav64.msi EXAMPLES_DIR NPHOST32_EXE NPHOST64_EXE
#                     TWIN_DLL NEXT_TREE WORK_DIR
#   (TWIN_DLL: the 32-bit module that the newer ZIDav64.msi carries)
set -euo pipefail
src=$1 msi32=$2 msi64=$3 examples=$4 nphost32=$5 nphost64=$6 twin=$7 next=$8 work=$9
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
[ -f "$msi32" ] || fail "no $msi32: build the 32-bit tree (build/windows) first"
[ -f "$msi64" ] || fail "no $msi64: build the 32-bit tree (build/windows) first, then this tree"
wine64=/usr/lib/wine/wine64
cscript64="$wine64 cscript"
cscript32="$wine64 C:\\windows\\syswow64\\cscript.exe"
dll32='C:\Program Files (x86)\ZIDav\ZIDav.dll'
dll64='C:\Program Files\ZIDav\ZIDav64.dll'

next_version=$(next_version_of "$msi64")
step "the newer ZIDav64.msi: $next_version, built in $next"
cmake -S "$src" -B "$next" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DZIDAV_VERSION="$next_version" -DZIDAV_HELP_LINK="$help_link" \
  -DZIDAV_TWIN_DLL="$twin" >"$work.next.log" 2>&1 || fail "configuring $next: see $work.next.log"
cmake --build "$next" --target zidav_packages -j4 >>"$work.next.log" 2>&1 ||
  fail "building $next: see $work.next.log"
new_msi64=$next/ZIDav64.msi

rm -rf "$work" && mkdir -p "$work"
trap 'drop_prefix "$work/prefix"' EXIT
fresh_prefix "$work/prefix" win64 "$wine64"
warm_up "$cscript64" "$cscript32"
export_registry "$wine64" before

step "ZIDav.msi, then ZIDav64.msi over it"
install "$wine64" "$msi32" old
one_entry "$wine64" ZIDav "$(product_code "$msi32")"
install "$wine64" "$msi64" new
code=$(product_code "$msi64")
one_entry "$wine64" ZIDav "$code"
arp_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$code"
got=$("$wine64" reg query "$arp_key" /v NoModify 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_DWORD *//p')
[ "$got" = 0x1 ] || fail "the x64 entry has a Change button (NoModify '$got')"
script_hosts "$examples" "$cscript64" "$cscript32"
discover wine "$nphost32" "$dll32"
discover "$wine64" "$nphost64" "$dll64"

step "ZIDav.msi over ZIDav64.msi is refused"
export_registry "$wine64" refused-before
refused "$wine64" "$msi32" refused "ZIDAVX64FOUND = $code" "it already holds this 32-bit module"
export_registry "$wine64" refused-after
restored refused-before refused-after
one_entry "$wine64" ZIDav "$code"

step "repair brings a deleted ZIDav64.dll back"
rm "$(winepath -u "$dll64")"
"$wine64" msiexec /i "$(winepath -w "$msi64")" REINSTALL=ALL REINSTALLMODE=amus /qn ||
  fail "msiexec /i REINSTALL=ALL exited $?"
[ -f "$(winepath -u "$dll64")" ] || fail "the repair did not restore $dll64"
discover "$wine64" "$nphost64" "$dll64"

step "ZIDav64.msi $next_version over it"
install "$wine64" "$new_msi64" upgrade
new_code=$(product_code "$new_msi64")
one_entry "$wine64" ZIDav "$new_code"
arp_entry "$wine64" "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$new_code" "$next_version"
got=$(python3 "$here/versioninfo.py" "$(winepath -u "$dll64")" | sed -n 's/^FileVersion //p')
[ "$got" = "$next_version" ] || fail "$dll64 is version $got, not $next_version"
script_hosts "$examples" "$cscript64" "$cscript32"
discover wine "$nphost32" "$dll32"
discover "$wine64" "$nphost64" "$dll64"
refused "$wine64" "$msi64" downgrade "WIX_DOWNGRADE_DETECTED = $new_code" \
  "A newer version of ZIDav (x64) is already installed."
one_entry "$wine64" ZIDav "$new_code"

step "uninstall: the registry is as before"
"$wine64" msiexec /x "$(winepath -w "$new_msi64")" /qn || fail "msiexec /x exited $?"
export_registry "$wine64" after
restored before after
for p in "$dll32" "$dll64"; do
  [ ! -e "$(dirname "$(winepath -u "$p")")" ] || fail "$(dirname "$p") is still there"
done

for props in "ALLUSERS=1" "ALLUSERS=2 MSIINSTALLPERUSER=1"; do
  read -r -a args <<<"$props"
  step "$props: per machine, nothing under HKCU"
  export_registry "$wine64" form-before
  install "$wine64" "$msi64" form "${args[@]}"
  export_registry "$wine64" form-installed
  untouched_by_package HKCU form-before form-installed
  script_hosts "$examples" "$cscript64" "$cscript32"
  "$wine64" msiexec /x "$(winepath -w "$msi64")" "${args[@]}" /qn || fail "msiexec /x $props exited $?"
  export_registry "$wine64" form-after
  restored form-before form-after
done
for props in "ALLUSERS=" 'ALLUSERS=""'; do
  step "$props is refused"
  export_registry "$wine64" form-before
  refused "$wine64" "$msi64" form "" "installs for all users only" "$props"
  export_registry "$wine64" form-after
  restored form-before form-after
done
echo ok
