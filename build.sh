#!/usr/bin/env bash
# Sets up a fresh machine, builds the native and both Windows trees and runs the
# main job: text through the codec tool, and through the real ZIDav.dll and
# ZIDav64.dll under Wine, then makes the release (build/release). One line per
# phase as it goes, a summary of what was built at the end. The main job's
# Wine prefixes (about 1.9 GB) are removed unless --keep-prefixes is given or
# ZIDAV_KEEP_PREFIXES=1 is set.
set -euo pipefail
cd "$(dirname "$0")"
for arg in "$@"; do
  case $arg in
    --keep-prefixes) export ZIDAV_KEEP_PREFIXES=1 ;;
    -h | --help)
      echo "usage: ./build.sh [--keep-prefixes]"
      echo "  --keep-prefixes  keep the main job's Wine prefixes (also ZIDAV_KEEP_PREFIXES=1)"
      exit 0 ;;
    *) echo "build.sh: unknown argument '$arg' (try --help)" >&2; exit 2 ;;
  esac
done
jobs=$(nproc)
mkdir -p build
start=$SECONDS

# Runs one phase with its output in build/LOG; a failing phase shows the end of its log.
phase() {
  local title=$1 log=build/$2; shift 2
  local t0=$SECONDS
  printf '== %s ... ' "$title"
  if "$@" >"$log" 2>&1; then
    echo "done ($((SECONDS - t0)) s)"
  else
    echo "FAILED"
    grep -E 'error|Error' "$log" | head -40 || true
    echo "-- the last lines of $log:"
    tail -20 "$log"
    exit 1
  fi
}

# Configures and builds one tree.
tree() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" && cmake --build "$dir" -j"$jobs"
}

phase "setting up the machine (tools/setup.sh: what is missing, from Debian)" setup.log bash tools/setup.sh
phase "native tree build/native (Release: zidav, libzidav, nphost, the tests)" native.build.log \
  tree build/native -DCMAKE_BUILD_TYPE=Release -DZIDAV_SANITIZE=OFF
phase "32-bit Windows tree build/windows (ZIDav.dll, ZIDav.msi, ZIDav.cab, test programs)" windows.build.log \
  tree build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release
phase "64-bit Windows tree build/windows64 (ZIDav64.dll, ZIDav64.msi, test programs)" windows64.build.log \
  tree build/windows64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release

# The page library, with the Windows trees' identity (their -DZIDAV_VERSION).
phase "page library web/dist (npm ci from the lock file, npm run build)" web.build.log \
  env ZIDAV_IDENTITY="$PWD/build/windows/generated/identity.json" \
  bash -c 'cd web && npm ci --no-audit --no-fund && npm run build'

echo "== the main job (tools/main-job.sh): each face at work"
bash tools/main-job.sh

phase "the release build/release (tools/make-release.sh)" release.log bash tools/make-release.sh

echo
echo "== built in $((SECONDS - start)) s:"
show() {
  local f
  for f in "$@"; do
    [ -e "$f" ] && printf '  %-34s %s\n' "$f" "$(du -hL "$f" | cut -f1)"
  done
  return 0
}
echo " the module, for 32-bit and for 64-bit hosts:"
show build/windows/ZIDav.dll build/windows64/ZIDav64.dll
echo " the packages (docs/deploying.md):"
show build/windows/ZIDav.msi build/windows64/ZIDav64.msi build/windows/ZIDav.cab
echo " the server side (README, docs/server.md):"
show build/native/zidav build/native/core/libzidav.so
echo " the release (README, Releases): the archive, its files unpacked, their checksums:"
show build/release/ZIDav-*.zip build/release/SHA256SUMS
echo " the page library (docs/web.md):"
show web/dist/zidav.js web/dist/zidav.mjs
echo " the stand-in browser:"
show build/native/nphost build/windows/nphost.exe build/windows64/nphost.exe
echo " build logs: build/*.log; ./test.sh runs every test."
