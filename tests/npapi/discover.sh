#!/usr/bin/env bash
# nphost --discover in a Wine prefix of its own: it finds ZIDav.dll the way a
# Mozilla-family browser on Windows does, through the Path of a key under
# Software\MozillaPlugins (HKCU first, then HKLM) and the MIMEType in the
# file's version information, past keys that do not serve, and drives it with
# tables of several sizes.
# Usage: discover.sh NPHOST_EXE ZIDAV_DLL PREFIX_DIR
set -euo pipefail
nphost=$1 dll=$2 prefix=$3

# The tree's bitness: in the 64-bit tree a WoW64 prefix and wine64, so that
# nphost and reg see the 64-bit registry view.
wine() { command "${ZIDAV_WINE_LOADER:-wine}" "$@"; }
. "$(dirname "$0")/../../cmake/wine-prefix.sh"
echo "== fresh prefix $prefix"
zidav_fresh_prefix "$prefix"
# The prefix (some 600 MB) goes when the test ends, however it ends.
trap 'wineserver -w || true; rm -rf "$WINEPREFIX"' EXIT

. "$(dirname "${BASH_SOURCE[0]}")/../lib/check.sh"
keep_going

# Runs nphost with these arguments; its output (CR LF made LF) in $out and
# its stderr in $err, its exit status in $rc.
run() {
  rc=0
  out=$(wine "$nphost" "$@" 2>"$WINEPREFIX.err") || rc=$?
  out=${out//$'\r'/}
  err=$(tr -d '\r' <"$WINEPREFIX.err")
  rm -f "$WINEPREFIX.err"
}

# expect WHAT RC PATTERN: the last run exited RC and its output, then its
# stderr, match PATTERN (an extended regular expression over all of it).
expect() {
  local what=$1 want=$2 pattern=$3
  if [ "$rc" -ne "$want" ]; then
    fail "$what: exit $rc, expected $want"$'\n'"$out"$'\n'"$err"
  elif ! [[ "$out"$'\n'"$err" =~ $pattern ]]; then
    fail "$what: output does not match $pattern"$'\n'"$out"$'\n'"$err"
  else
    echo "ok: $what"
  fi
}

reg_add() { wine reg add "$@" /f >/dev/null; }

windll=$(winepath -w "$dll")
plugins='Software\MozillaPlugins'
abc='gzip64 -> "H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA="'
onload='javascript:ready($FRAME$)'

echo "== no MozillaPlugins key"
run --discover gzip64 abc 3
expect "nothing to find" 2 'nphost: no plug-in module declares application/vellum'

echo "== keys that do not serve, before the one that does"
reg_add "HKLM\\$plugins\\@a/NoPath" /v Description /t REG_SZ /d "a key without Path"
reg_add "HKLM\\$plugins\\@b/Missing" /v Path /t REG_SZ /d 'C:\nowhere\npmissing.dll'
reg_add "HKLM\\$plugins\\@c/NoMime" /v Path /t REG_SZ /d 'C:\windows\system32\version.dll'
run --discover gzip64 abc 3
expect "only keys that do not serve" 2 \
  'HKLM\\Software\\MozillaPlugins\\@a/NoPath: no Path.*@b/Missing: C:\\nowhere\\npmissing.dll: no version information.*@c/NoMime: C:\\windows\\system32\\version.dll: no MIMEType'

reg_add "HKLM\\$plugins\\@zidav/ZIDav" /v Path /t REG_SZ /d "$windll"
reg_add "HKLM\\$plugins\\@zidav/ZIDav" /v ProductName /t REG_SZ /d "LumenPlugin"
run --discover --onload "$onload" gzip64 abc 3
loaded="loaded ${windll//\\/\\\\} from HKLM\\\\Software\\\\MozillaPlugins\\\\@zidav/ZIDav"
expect "found in HKLM, with the default (later browsers') table" 0 \
  "^$loaded"$'\n''NPN_GetURL\("javascript:ready\(1\)", "_self"\)'$'\n''GZip called!'$'\n'"$abc"$'\n$'

echo "== table sizes"
# The known size of the plug-in table in the tree's layout (80 on 32-bit, 160
# on 64-bit), longer tables by one and two entries, and one entry short.
known=${ZIDAV_PLUGIN_FUNCS_SIZE:-80} entry=$((${ZIDAV_PLUGIN_FUNCS_SIZE:-80} / 20))
for size in "$known" $((known + entry)) $((known + 2 * entry)); do
  run --discover --funcs-size "$size" gzip64 abc 3
  expect "table of $size bytes" 0 "$abc"
done
run --discover --funcs-size $((known - entry)) gzip64 abc 3
expect "table of $((known - entry)) bytes refused" 2 'the module refused to start \(NPError 3\)'
run --discover --by-ordinal gzip64 abc 3
expect "by ordinal" 0 "$abc"

echo "== the user's key, ahead of the machine's"
wine reg delete "HKLM\\$plugins\\@zidav/ZIDav" /f >/dev/null
run --discover gzip64 abc 3
expect "no longer in HKLM" 2 'no plug-in module declares application/vellum'
# A REG_EXPAND_SZ Path, expanded from the environment as a browser does.
windir=$(winepath -w "$(dirname "$dll")")
reg_add "HKCU\\$plugins\\@zidav/ZIDav" /v Path /t REG_EXPAND_SZ /d "%ZIDAV_TEST_DIR%\\${dll##*/}"
export ZIDAV_TEST_DIR=$windir
run --discover gzip64 abc 3
expect "found in HKCU through an expanded Path" 0 \
  "^loaded ${windir//\\/\\\\}\\\\${dll##*/} from HKCU\\\\Software\\\\MozillaPlugins\\\\@zidav/ZIDav"$'\n'".*$abc"
# Both name the module: the user's key is taken.
reg_add "HKLM\\$plugins\\@zidav/ZIDav" /v Path /t REG_SZ /d "$windll"
run --discover gzip64 abc 3
expect "HKCU ahead of HKLM" 0 "from HKCU.*$abc"

echo "discover: $check_failures failed"
finish
