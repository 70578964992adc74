#!/usr/bin/env bash
# The NPAPI face: the stand-in browser loads the real ZIDav.dll under Wine,
# embeds an element with an onload text and calls gzip64 on its object.
set -euo pipefail
# WINEPREFIX: the main job's own (tools/main-job.sh).
# Arguments reach Wine as UTF-8 only in a UTF-8 locale.
nphost() { LC_ALL=C.UTF-8 cmake/wine-run.sh build/windows/nphost.exe build/windows/ZIDav.dll "$@" | tr -d '\r'; }

echo "== nphost: gzip64(\"abc\", 3) through the real ZIDav.dll under Wine"
echo "   (nphost shows each URL the instance asks the browser to load: NPN_GetURL(...) is the element's"
echo "   onload text, with \$FRAME\$ made the instance's number; \"GZip called!\" is the module's own trace"
echo "   line, printed on standard output at every gzip64 call; then the answer the page would get)"
nphost --onload 'javascript:ready($FRAME$)' gzip64 abc 3
echo "== the same, exports looked up by ordinal"
nphost --by-ordinal --onload 'javascript:ready($FRAME$)' gzip64 abc 3
sample='The quick brown fox jumps over the lazy dog. 敏捷的棕色狐狸跳过了懒狗。'
echo "== gzip64 of a sample text, all of it (count -1)"
out=$(nphost gzip64 "$sample" -1)
echo "$out"
echo "== and back with zidav ungzip64"
printf '%s\n' "$out" | sed -n 's/^gzip64 -> "\(.*\)"$/\1/p' | build/native/zidav ungzip64; echo
