#!/usr/bin/env bash
# ZIDav.msi's upgrade rule and install contexts under Wine's msiexec, in one
# fresh 32-bit prefix:
#   1. this tree's package, then a newer build of it (a second tree configured
#      with a higher ZIDAV_VERSION and a help link, building only the
#      packages): one entry in Programs and Features, with the publisher, the
#      new version, the help link and no Change button; the installed file is
#      the new one, and both script hosts and nphost --discover use it;
#   2. the older package then is refused with its message, and the newer one
#      again answers 0 and leaves one entry;
#   3. uninstall: the registry equals the one before step 1;
#   4. each ALLUSERS form: 1, and 2 with MSIINSTALLPERUSER=1 (which Wine's
#      msiexec installs per machine), write nothing of the package under
#      HKCU; empty writes nothing under HKLM; a quoted "" is refused; every
#      uninstall leaves the registry as it was;
#   5. one context at a time: per user over a per-machine install, and per
#      machine over a per-user one, are refused and change nothing.
# Usage: upgrade.sh SOURCE_DIR ZIDav.msi EXAMPLES_DIR NPHOST_EXE NEXT_TREE WORK_DIR
set -euo pipefail
src=$1 msi=$2 examples=$3 nphost=$4 next=$5 work=$6
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
next_version=$(next_version_of "$msi")

step "the newer package: $next_version, built in $next"
cmake -S "$src" -B "$next" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DZIDAV_VERSION="$next_version" -DZIDAV_HELP_LINK="$help_link" \
  >"$work.next.log" 2>&1 || fail "configuring $next: see $work.next.log"
cmake --build "$next" --target zidav_packages -j4 >>"$work.next.log" 2>&1 ||
  fail "building $next: see $work.next.log"
new_msi=$next/ZIDav.msi

rm -rf "$work" && mkdir -p "$work"
trap 'drop_prefix "$work/prefix"' EXIT
fresh_prefix "$work/prefix" win32
warm_up "wine cscript"
export_registry wine before

step "install $(product_version "$msi"), then $next_version over it"
install wine "$msi" old
install wine "$new_msi" new
code=$(product_code "$new_msi")
one_entry wine "ZIDav" "$code"
arp_entry wine "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$code" "$next_version"
path=$(wine reg query 'HKLM\Software\MozillaPlugins\@zidav/ZIDav' /v Path | tr -d '\r' |
  sed -n 's/.*REG_SZ *//p')
[ -n "$path" ] || fail "no browser key after the upgrade"
got=$(python3 "$here/versioninfo.py" "$(winepath -u "$path")" | sed -n 's/^FileVersion //p')
[ "$got" = "$next_version" ] || fail "$path is version $got, not $next_version"
script_hosts "$examples" "wine cscript"
discover wine "$nphost" "$path"

step "the older package over the newer one is refused"
refused wine "$msi" downgrade "WIX_DOWNGRADE_DETECTED = $code" \
  "A newer version of ZIDav is already installed."
one_entry wine "ZIDav" "$code"
step "the newer package again answers 0 and changes nothing"
install wine "$new_msi" again
one_entry wine "ZIDav" "$code"

step "uninstall: the registry is as before"
wine msiexec /x "$(winepath -w "$new_msi")" /qn || fail "msiexec /x exited $?"
export_registry wine after
restored before after
[ ! -e "$(dirname "$(winepath -u "$path")")" ] || fail "$(dirname "$path") is still there"

# Each form, with what it must not touch: per machine nothing of the package
# under HKCU, per user nothing under HKLM (Windows Installer's bookkeeping
# aside). Wine ignores MSIINSTALLPERUSER: ALLUSERS=2 installs per machine.
forms=(
  "machine|HKCU|ALLUSERS=1"
  "machine|HKCU|ALLUSERS=2 MSIINSTALLPERUSER=1"
  "user|HKLM|ALLUSERS="
)
for f in "${forms[@]}"; do
  IFS='|' read -r context untouched props <<<"$f"
  read -r -a args <<<"$props"
  step "$props: per $context, nothing under $untouched"
  export_registry wine form-before
  install wine "$msi" form "${args[@]}"
  export_registry wine form-installed
  untouched_by_package "$untouched" form-before form-installed
  one_entry wine "ZIDav" "$(product_code "$msi")"
  wine msiexec /x "$(winepath -w "$msi")" "${args[@]}" /qn || fail "msiexec /x $props exited $?"
  export_registry wine form-after
  restored form-before form-after
done
# A quoted ALLUSERS="" from a Unix shell: Wine's msiexec receives the quotes
# (the property then holds neither form), and the package refuses it.
step "'ALLUSERS=\"\"' is refused"
export_registry wine quoted-before
refused wine "$msi" quoted "" \
  "installs for all users (ALLUSERS=1) or for the current user" 'ALLUSERS=""'
export_registry wine quoted-after
restored quoted-before quoted-after

# Installed side by side, the two would share one file's registration, and
# removing one would orphan the other.
mixes=(
  "ALLUSERS=1|ALLUSERS=|is installed for all users of this computer"
  "ALLUSERS=|ALLUSERS=1|is installed for the current user"
)
for m in "${mixes[@]}"; do
  IFS='|' read -r first second message <<<"$m"
  step "$second over $first is refused"
  export_registry wine mix-before
  install wine "$msi" mix-first "$first"
  export_registry wine mix-installed
  refused wine "$msi" mix-second "" "$message" "$second"
  export_registry wine mix-refused
  restored mix-installed mix-refused
  one_entry wine "ZIDav" "$(product_code "$msi")"
  wine msiexec /x "$(winepath -w "$msi")" "$first" /qn || fail "msiexec /x $first exited $?"
  export_registry wine mix-after
  restored mix-before mix-after
done
echo ok
