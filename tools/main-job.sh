#!/usr/bin/env bash
# The main job, on trees that build.sh has built: each face shows its part.
# Its Wine steps share one fresh prefix of the job's own, so the job never
# sees what a test left behind, nor leaves anything for one. The 64-bit step
# makes a 64-bit prefix of its own beside the 64-bit tree.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${ZIDAV_TREE:-build/windows}
. cmake/wine-prefix.sh
zidav_fresh_prefix "$PWD/$tree/mainjob-prefix" win32
trap 'wineserver -w' EXIT
for step in tools/main-job.d/*.sh; do
  bash "$step"
done
