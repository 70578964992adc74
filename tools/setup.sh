#!/usr/bin/env bash
# Installs what a fresh Debian bookworm machine lacks to build and test ZIDav. Idempotent.
set -euo pipefail

pkgs=(cmake g++ make zlib1g-dev googletest libgtest-dev libbenchmark-dev clang libclang-rt-14-dev
      python3 python3-dev python3-pytest python3-venv python3-pip python3-setuptools pkg-config
      gzip pigz busybox zip unzip p7zip-full clang-format git
      g++-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-tools libz-mingw-w64-dev
      wine wine32:i386 libwine-dev:i386
      wixl wixl-data msitools gcab osslsigncode openssl
      g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64)
# The Python package's type check (mypy --strict) and the production WSGI
# servers that docs/server.md names and bench/server/load.py runs.
pkgs+=(mypy python3-gunicorn python3-waitress)
# The page library's tests: Debian's Chromium (npm never downloads one), and
# node/npm from Debian only where none is installed (a newer one stays).
pkgs+=(chromium firefox-esr)
# The page library's core in WebAssembly (cmake/wasm32-wasi.cmake): Debian's
# clang with wasm-ld, wasi-libc and libc++ for wasm32; zlib's source comes
# from Debian's source package (tools/fetch-zlib.sh, below).
pkgs+=(lld-14 wasi-libc libclang-rt-14-dev-wasm32 libc++-14-dev-wasm32 libc++abi-14-dev-wasm32)
command -v node >/dev/null && command -v npm >/dev/null || pkgs+=(nodejs npm)

missing=()
have_i386=0
dpkg --print-foreign-architectures | grep -qx i386 && have_i386=1
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -ne 0 ] || [ "$have_i386" -ne 1 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]:-${pkgs[@]}}"
fi
# zlib 1.2.13's source for the WebAssembly core, checked, into build/cache.
"$(dirname "$0")/fetch-zlib.sh" >/dev/null
