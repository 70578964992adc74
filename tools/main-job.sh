#!/usr/bin/env bash
# The main job, on trees that build.sh has built: each face shows its part.
set -euo pipefail
cd "$(dirname "$0")/.."
for step in tools/main-job.d/*.sh; do
  bash "$step"
done
