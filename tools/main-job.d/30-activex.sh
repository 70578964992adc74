#!/usr/bin/env bash
# The ActiveX face: regsvr32 registers build/windows/ZIDav.dll in the main
# job's Wine prefix (tools/main-job.sh), the JScript and VBScript samples gzip a
# text through it under cscript, and regsvr32 /u leaves the prefix as it was.
# ZIDAV_TREE picks another Windows build tree.
set -euo pipefail
tree=${ZIDAV_TREE:-build/windows}
dll=$tree/ZIDav.dll
dllw=$(winepath -w "$dll")
text='The quick brown fox jumps over the lazy dog.'

echo "== regsvr32 ZIDav.dll"
wine regsvr32 /s "$dllw"
echo "registered"
for sample in gzip64.js gzip64.vbs; do
  echo "== cscript $sample \"$text\""
  b64=$(wine cscript //nologo "$(winepath -w "examples/$sample")" "$text" | tr -d '\r')
  echo "$b64"
  echo "== and back with base64 -d | gzip -d"
  printf '%s' "$b64" | base64 -d | gzip -dc; echo
done
echo "== regsvr32 /u ZIDav.dll"
wine regsvr32 /s /u "$dllw"
echo "unregistered"
