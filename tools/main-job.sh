#!/usr/bin/env bash
# The main job, on trees that build.sh has built: each face shows its part.
# Its Wine steps share one fresh prefix of the job's own, so the job never
# sees what a test left behind, nor leaves anything for one. The 64-bit step
# makes a 64-bit prefix of its own beside the 64-bit tree. Both prefixes
# (about 600 MB and 1.3 GB) are removed at the end unless ZIDAV_KEEP_PREFIXES=1.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${ZIDAV_TREE:-build/windows}
. cmake/wine-prefix.sh
prefix=$PWD/$tree/mainjob-prefix
echo "== making the job's 32-bit Wine prefix $tree/mainjob-prefix (about 10 s)"
zidav_fresh_prefix "$prefix" win32
done_with_prefix() {
  wineserver -w
  if [ "${ZIDAV_KEEP_PREFIXES:-0}" = 1 ]; then
    echo "== kept the Wine prefix $tree/mainjob-prefix (ZIDAV_KEEP_PREFIXES=1)"
  else
    rm -rf "$prefix"
  fi
}
trap done_with_prefix EXIT
for step in tools/main-job.d/*.sh; do
  bash "$step"
done
