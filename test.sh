#!/usr/bin/env bash
# Sets up a fresh machine, builds every tree and runs every test: native tests
# under ASan and UBSan (in build/asan, so that build.sh's Release tree
# build/native stays as the docs name it), the Windows tests under Wine, the
# commands the docs mark runnable, the fuzzers for a short bounded time. Ends
# with one line "tests: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")"
bash tools/setup.sh || exit 1
jobs=$(nproc)
passed=0; failed=0; broken=0

# Builds one tree; a tree that does not build counts as a failure.
build_tree() {
  local dir=$1; shift
  if ! cmake -S . -B "$dir" "$@" >"$dir.configure.log" 2>&1; then
    mkdir -p "$dir"; cat "$dir.configure.log"; broken=$((broken + 1)); return 1
  fi
  if ! cmake --build "$dir" -j"$jobs" >"$dir.build.log" 2>&1; then
    grep -E 'error|Error' "$dir.build.log" | head -40; broken=$((broken + 1)); return 1
  fi
}

# Runs one tree's tests and adds up what ctest reports.
run_tree() {
  local dir=$1 log
  log=$(mktemp)
  (cd "$dir" && ctest --output-on-failure -j"${2:-$jobs}" --timeout 900) 2>&1 | tee "$log" | grep -vE '^\s*(Start|[0-9]+/[0-9]+ Test .*Passed)' || true
  local total fails
  total=$(sed -nE 's/.*tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\2/p' "$log" | tail -1)
  fails=$(sed -nE 's/.*tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\1/p' "$log" | tail -1)
  if [ -z "$total" ]; then
    if grep -q 'No tests were found' "$log"; then rm -f "$log"; return; fi
    broken=$((broken + 1)); rm -f "$log"; return
  fi
  passed=$((passed + total - fails)); failed=$((failed + fails))
  rm -f "$log"
}

mkdir -p build
echo "== native tests (ASan + UBSan, build/asan)"
build_tree build/asan -DCMAKE_BUILD_TYPE=Debug -DZIDAV_SANITIZE=ON && run_tree build/asan
echo "== Python package (venv, pip install ./python, pytest)"
run_python() {
  local venv=build/pyvenv log
  log=$(mktemp)
  rm -rf "$venv" python/build python/*.egg-info
  if ! /usr/bin/python3 -m venv --system-site-packages "$venv" >"$log" 2>&1 ||
     ! "$venv/bin/pip" install -q --no-build-isolation --no-index ./python >>"$log" 2>&1; then
    cat "$log"; broken=$((broken + 1)); rm -f "$log"; return
  fi
  ZIDAV_TOOL=$PWD/build/asan/zidav ZIDAV_NPHOST=$PWD/build/asan/nphost \
    "$venv/bin/python" -m pytest -q -p no:cacheprovider python/tests 2>&1 | tee "$log" | tail -3
  local p f
  p=$(grep -oE '[0-9]+ passed' "$log" | tail -1 | grep -oE '[0-9]+')
  f=$(grep -oE '[0-9]+ (failed|error)' "$log" | tail -1 | grep -oE '[0-9]+')
  [ -n "$p" ] || [ -n "$f" ] || broken=$((broken + 1))
  passed=$((passed + ${p:-0})); failed=$((failed + ${f:-0}))
  rm -f "$log"
}
run_python
echo "== page library (node, headless Chromium and Firefox ESR)"
# npm ci from the lock file, both builds, then node's test runner; its TAP
# counts join the totals. A failed install or build counts as broken.
run_web() {
  local log=build/web-test.log p f
  if ! (cd web && npm ci --no-audit --no-fund && npm run build) >"$log" 2>&1; then
    cat "$log"; broken=$((broken + 1)); return
  fi
  (cd web && ZIDAV_TOOL=$PWD/../build/asan/zidav ZIDAV_PYTHON=$PWD/../build/pyvenv/bin/python \
    npm test) >"$log" 2>&1
  grep -E -A30 '^not ok' "$log" | head -200
  p=$(sed -nE 's/^# pass ([0-9]+)$/\1/p' "$log" | tail -1)
  f=$(sed -nE 's/^# fail ([0-9]+)$/\1/p' "$log" | tail -1)
  [ -n "$p" ] || { tail -40 "$log"; broken=$((broken + 1)); }
  echo "(page library: ${p:-0} passed, ${f:-0} failed)"
  passed=$((passed + ${p:-0})); failed=$((failed + ${f:-0}))
}
run_web
echo "== Windows tests under Wine"
build_tree build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release && run_tree build/windows
# After the 32-bit tree: its side-by-side test registers build/windows/ZIDav.dll too.
echo "== 64-bit Windows tests under Wine (WoW64 prefix)"
build_tree build/windows64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release && run_tree build/windows64
echo "== the release (tools/make-release.sh from the built trees, tests/release/release.sh)"
# One test: the archive, its checksums, one version and the licence in every
# package, the version given at configure time reaching every package.
run_release() {
  local log=build/release-test.log
  if bash tests/release/release.sh build/asan build/windows build/windows64 >"$log" 2>&1; then
    passed=$((passed + 1))
  else
    grep -E '^FAIL' "$log" || tail -20 "$log"
    failed=$((failed + 1))
  fi
}
run_release
echo "== commands the docs mark runnable (tools/check-docs.py)"
# Each marked block counts as one test. build/native in the docs stands for the
# sanitizer tree here: the same tools, checked harder.
run_docs() {
  local log trees=(--tree native="$PWD/build/asan") t
  [ -x build/asan/zidav ] || { echo "no build/asan/zidav: the docs are not checked"; broken=$((broken + 1)); return; }
  for t in windows windows64; do
    [ -f "build/$t/CMakeCache.txt" ] && trees+=(--tree "$t=$PWD/build/$t")
  done
  log=$(mktemp)
  /usr/bin/python3 tools/check-docs.py "${trees[@]}" 2>&1 | tee "$log"
  local p f
  p=$(sed -nE 's/^docs: ([0-9]+) passed, ([0-9]+) failed.*/\1/p' "$log" | tail -1)
  f=$(sed -nE 's/^docs: ([0-9]+) passed, ([0-9]+) failed.*/\2/p' "$log" | tail -1)
  [ -n "$p" ] || broken=$((broken + 1))
  passed=$((passed + ${p:-0})); failed=$((failed + ${f:-0}))
  rm -f "$log"
}
run_docs
echo "== fuzzers (bounded)"
CC=clang CXX=clang++ build_tree build/fuzz -DCMAKE_BUILD_TYPE=Debug -DZIDAV_FUZZ=ON -DZIDAV_SANITIZE=OFF && run_tree build/fuzz
# The Wine prefixes the tests made (about 600 MB each, 1.3 GB for a 64-bit one)
# go once their servers end.
for tree in build/windows*; do
  [ -d "$tree" ] || continue
  find "$tree" -name system.reg -not -path '*/drive_c/*' -printf '%h\n' 2>/dev/null | while read -r p; do
    WINEPREFIX=$(cd "$p" && pwd) wineserver -w 2>/dev/null || true
    rm -rf "$p" "$p.lock"
  done
  rm -rf "$tree/prefixes"
done
failed=$((failed + broken))
echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
