# Sourced by the installer tests that drive Wine's msiexec: the checks they
# share. $work is the test's scratch folder; LOADER is wine (a 32-bit prefix)
# or /usr/lib/wine/wine64 (a 64-bit one).
lib_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$lib_here/../../cmake/wine-prefix.sh"
help_link=https://help.example.org/zidav

. "$lib_here/../lib/check.sh"
regdiff() { python3 "$lib_here/regdiff.py" "$@"; }

# What Windows Installer writes about every package it installs, and keeps
# (as empty keys) after the last one is gone; and what Wine's display driver
# rewrites in every new server session.
hklm=HKEY_LOCAL_MACHINE
bookkeeping="$hklm\\Software\\Classes\\Installer"
bookkeeping+=",$hklm\\Software\\Microsoft\\Windows\\CurrentVersion\\Installer"
bookkeeping+=",$hklm\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
bookkeeping+=",$hklm\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
bookkeeping+=',HKEY_CURRENT_USER\Software\Microsoft\Installer'
volatile="$hklm\\System\\CurrentControlSet\\Control\\Video"

# A new prefix of architecture $2 in $1 ($3: the loader that boots it), with
# one server for the whole test (it lingers 60 s after its last process).
fresh_prefix() {
  zidav_fresh_prefix "$@"
  wineserver -p60
}
# Ends the prefix's server and removes the prefix: a 64-bit one is 1.3 GB.
drop_prefix() {
  [ -d "$1" ] || return 0
  WINEPREFIX=$1 wineserver -k 2>/dev/null || true
  rm -rf "$1"
}
# Runs the script hosts once before the first export, so that what Wine
# registers for itself on first use is in every export.
warm_up() {
  printf 'WScript.Echo("x");\n' >"$work/warm.js"
  printf 'WScript.Echo "x"\n' >"$work/warm.vbs"
  local h
  for h in "$@"; do
    (cd "$work" && $h //nologo warm.js && $h //nologo warm.vbs) >/dev/null 2>&1 ||
      fail "$h does not run"
  done
}
# Exports HKLM and HKCU as $work/$2-HKLM.reg and $work/$2-HKCU.reg.
export_registry() {
  local h
  for h in HKLM HKCU; do
    "$1" reg export "$h" "$work/$2-$h.reg" /y >/dev/null 2>&1 || fail "reg export $h"
  done
}
# The registry of export $2 equals that of export $1, Windows Installer's
# empty keys and Wine's own volatile ones aside.
restored() {
  local h
  for h in HKLM HKCU; do
    regdiff restored "$work/$1-$h.reg" "$work/$2-$h.reg" "$bookkeeping" "$volatile" ||
      fail "$h of $2 differs from $1"
  done
}
# Between exports $2 and $3, hive $1 gained nothing but Windows Installer's
# bookkeeping.
untouched_by_package() {
  regdiff only "$work/$2-$1.reg" "$work/$3-$1.reg" "$bookkeeping" ||
    fail "the package wrote under $1"
}

# install LOADER MSI LOG [PROPERTY...]: a silent install that must succeed,
# logged to $work/LOG.log.
install() {
  local loader=$1 msi=$2 log=$work/$3.log rc=0
  shift 3
  "$loader" msiexec /i "$(winepath -w "$msi")" "$@" /qn /l*v "$(winepath -w "$log")" || rc=$?
  [ "$rc" -eq 0 ] || fail "msiexec /i $(basename "$msi") $* exited $rc (log: $log)"
}
# refused LOADER MSI LOG STATE MESSAGE [PROPERTY...]: a silent install that
# must fail with 1603, its log showing STATE (the property that the launch
# condition refuses; empty: not checked), and the package's launch conditions
# holding MESSAGE.
# Wine's msiexec logs no launch condition's text under /qn. A Unix shell
# sees Windows' exit code modulo 256: 1603 arrives as 67.
# grep reads to the end (no -q): under pipefail a grep that stops at the first
# match can end msiinfo by SIGPIPE, and the pipeline then fails by chance.
refused() {
  local loader=$1 msi=$2 log=$work/$3.log state=$4 message=$5 rc=0
  shift 5
  "$loader" msiexec /i "$(winepath -w "$msi")" "$@" /qn /l*v "$(winepath -w "$log")" || rc=$?
  [ "$rc" -eq $((1603 % 256)) ] ||
    fail "msiexec /i $(basename "$msi") $* exited $rc, not 1603 (67) (log: $log)"
  [ -z "$state" ] || grep -qaF "Property(S): $state" "$log" || fail "the refused install's log shows no $state"
  msiinfo export "$msi" LaunchCondition | grep -F "$message" >/dev/null ||
    fail "$(basename "$msi") has no launch condition saying: $message"
  echo "refused, exit 1603${state:+, $state}: $message"
}
msi_property() { msiinfo export "$1" Property | tr -d '\r' | sed -n "s/^$2\t//p"; }
product_code() { msi_property "$1" ProductCode; }
product_version() { msi_property "$1" ProductVersion; }
# The version after MSI's: the third number raised (Windows Installer compares
# only the first three).
next_version_of() {
  local a b c d
  IFS=. read -r a b c d <<<"$(product_version "$1")"
  echo "$a.$b.$((c + 1)).0"
}
# one_entry LOADER NAME CODE: Programs and Features lists one product named
# NAME, the one with product code CODE.
one_entry() {
  local list
  list=$("$1" uninstaller --list 2>/dev/null | tr -d '\r')
  local ours
  ours=$(grep -E "\|\|\|$2( \(x64\))?$" <<<"$list" || true)
  [ "$(grep -c . <<<"$ours")" -eq 1 ] && grep -qiF "$3" <<<"$ours" ||
    fail "Programs and Features lists: ${ours:-nothing of ZIDav} (want $3 only)"
  echo "one entry: $ours"
}
# arp_entry LOADER KEY VERSION: the entry's publisher, version, help link,
# and no Change button.
arp_entry() {
  local name want got
  for pair in "Publisher|ZIDav" "DisplayVersion|$3" "HelpLink|$help_link" "NoModify|0x1"; do
    IFS='|' read -r name want <<<"$pair"
    got=$("$1" reg query "$2" /v "$name" 2>/dev/null | tr -d '\r' |
      sed -n "s/^ *$name *REG_[A-Z_]* *//p")
    [ "$got" = "$want" ] || fail "$name of $2 is '$got', not '$want'"
  done
  echo "entry: publisher ZIDav, version $3, help link $help_link, no Change button"
}
# script_hosts EXAMPLES_DIR HOST...: both samples print the known base64.
script_hosts() {
  local examples=$1 h s out
  shift
  cp "$examples/gzip64.js" "$examples/gzip64.vbs" "$work/"
  for h in "$@"; do
    for s in gzip64.js gzip64.vbs; do
      out=$(cd "$work" && $h //nologo "$s" 2>&1 | tr -d '\r') || fail "$h $s: $out"
      [ "$out" = 'H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA=' ] || fail "$h $s printed: $out"
    done
  done
  echo "script hosts: $* answer"
}
# discover LOADER NPHOST PATH: nphost finds the module at PATH by its browser
# key and drives it.
discover() {
  local out
  out=$("$1" "$2" --discover gzip64 abc 3 2>&1 | tr -d '\r') || fail "nphost --discover: $out"
  grep -qF "$3" <<<"$(head -n 1 <<<"$out")" || fail "nphost --discover did not load $3: $out"
  grep -qxF 'gzip64 -> "H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA="' <<<"$out" ||
    fail "nphost --discover answered: $out"
  echo "nphost --discover: $3"
}
