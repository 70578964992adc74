#!/usr/bin/env bash
# The 64-bit twin, when build.sh has built it: in a 64-bit (WoW64) prefix of the
# job's own, the 64-bit stand-in browser loads ZIDav64.dll, then ZIDav64.dll and
# ZIDav.dll are registered side by side and the 64-bit and the 32-bit cscript
# each run the JScript sample; both are unregistered again. The prefix (about
# 1.3 GB) is removed at the end unless ZIDAV_KEEP_PREFIXES=1.
set -euo pipefail
tree64=${ZIDAV_TREE64:-build/windows64}
tree32=${ZIDAV_TREE:-build/windows}
if [ ! -f "$tree64/ZIDav64.dll" ]; then
  echo "== no $tree64/ZIDav64.dll: the 64-bit twin is not built"
  exit 0
fi
. cmake/wine-prefix.sh
prefix=$PWD/$tree64/mainjob-prefix
echo "== making the job's 64-bit (WoW64) Wine prefix $tree64/mainjob-prefix (about 15 s)"
zidav_fresh_prefix "$prefix" win64
# The prefix goes with the step, as tools/main-job.sh does with its own.
done_with_prefix() {
  wineserver -w
  if [ "${ZIDAV_KEEP_PREFIXES:-0}" = 1 ]; then
    echo "== kept the Wine prefix $tree64/mainjob-prefix (ZIDAV_KEEP_PREFIXES=1)"
  else
    rm -rf "$prefix"
  fi
}
trap done_with_prefix EXIT
wine64=/usr/lib/wine/wine64

echo "== 64-bit nphost: gzip64(\"abc\", 3) through ZIDav64.dll"
LC_ALL=C.UTF-8 "$wine64" "$tree64/nphost.exe" "$tree64/ZIDav64.dll" \
  --onload 'javascript:ready($FRAME$)' gzip64 abc 3 | tr -d '\r'

d64=$(winepath -w "$tree64/ZIDav64.dll")
d32=$(winepath -w "$tree32/ZIDav.dll")
js=$(winepath -w examples/gzip64.js)
echo "== regsvr32 ZIDav64.dll (64-bit) and syswow64\\regsvr32 ZIDav.dll (32-bit)"
"$wine64" regsvr32 /s "$d64"
"$wine64" 'C:\windows\syswow64\regsvr32.exe' /s "$d32"
echo "registered side by side"
echo "== 64-bit cscript gzip64.js abc"
"$wine64" cscript //nologo "$js" abc | tr -d '\r'
echo "== 32-bit (syswow64) cscript gzip64.js abc"
"$wine64" 'C:\windows\syswow64\cscript.exe' //nologo "$js" abc | tr -d '\r'
"$wine64" regsvr32 /s /u "$d64"
"$wine64" 'C:\windows\syswow64\regsvr32.exe' /s /u "$d32"
echo "both unregistered"
