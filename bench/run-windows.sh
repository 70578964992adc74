#!/usr/bin/env bash
# Builds ZIDav.dll (or, in the 64-bit tree, ZIDav64.dll) and its Windows
# benchmark, registers the module with `wine regsvr32` in a prefix of the
# benchmark's own and of the tree's bitness, and runs
#   1. zidav_winbench: the module's faces against bare zlib, one process;
#   2. calls.js under `wine cscript`: 1 KiB GZipBase64 calls per second.
# Usage: bench/run-windows.sh [--no-build] [--quick] [--rounds=N] [--round-ms=M]
#                             [--js-calls=N]
# --quick: one call per round, one round (a smoke run, not a measurement).
# The tree is build/windows unless ZIDAV_WINDOWS_TREE names another
# (build/windows64 for the 64-bit module); the
# prefix is <tree>/wineprefix-bench unless ZIDAV_BENCH_PREFIX names another.
# Exit code 0 when both programs ran and every check of the results held.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=${ZIDAV_WINDOWS_TREE:-$root/build/windows}
build=1 rounds=21 roundMs=40 jsCalls=5000 jsRounds=11
for a in "$@"; do
  case $a in
    --no-build) build=0 ;;
    --quick) rounds=1 roundMs=0 jsCalls=3 jsRounds=1 ;;
    --rounds=*) rounds=${a#*=} jsRounds=${a#*=} ;;
    --round-ms=*) roundMs=${a#*=} ;;
    --js-calls=*) jsCalls=${a#*=} ;;
    *) echo "unknown option $a" >&2; exit 2 ;;
  esac
done

if [ "$build" = 1 ]; then
  if [ ! -f "$tree/CMakeCache.txt" ]; then
    toolchain=mingw-i686.cmake
    case $(basename "$tree") in *64) toolchain=mingw-x86_64.cmake ;; esac
    cmake -S "$root" -B "$tree" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$tree" -j8 --target ZIDav zidav_winbench >/dev/null
fi

# The tree's bitness decides the module, the prefix and the loader.
module=ZIDav.dll arch=win32 loader=wine
if [ -f "$tree/ZIDav64.dll" ]; then
  module=ZIDav64.dll arch=win64 loader=/usr/lib/wine/wine64
fi
wine() { command "$loader" "$@"; }
export WINEARCH=$arch WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX=${ZIDAV_BENCH_PREFIX:-$tree/wineprefix-bench}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
dll=$(winepath -w "$tree/$module")
unregister() {
  wine regsvr32 /s /u "$dll" || true
  wineserver -w
}
trap unregister EXIT
wine regsvr32 /s "$dll"

text=$WINEPREFIX/drive_c/bench-text-1KiB.txt
wine "$tree/bench/windows/zidav_winbench.exe" "$dll" --rounds="$rounds" --round-ms="$roundMs" \
  --text-out="$(winepath -w "$text")" | tr -d '\r'
echo
wine cscript //nologo "$(winepath -w "$root/bench/windows/calls.js")" "$jsCalls" "$jsRounds" \
  "$(winepath -w "$text")" | tr -d '\r'
