#!/usr/bin/env bash
# Installs the tree's libzidav into a scratch prefix with cmake --install, then
# builds the server example against it twice, as a user would: with CMake's
# find_package(zidav) and with pkg-config; both must decode an upload. Then
# the same pkg-config build from a Debian-style layout, whose library folder
# has two parts (lib/x86_64-linux-gnu, as a /usr prefix gives).
# Usage: install_test.sh BUILD_DIR SOURCE_DIR SCRATCH C_FLAGS VERSION
set -euo pipefail
build=$1 src=$2 scratch=$3 cflags=${4:-} version=$5
rm -rf "$scratch"
mkdir -p "$scratch"
cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log"
test -f "$scratch/prefix/include/zidav/zidav.h"
test -x "$scratch/prefix/bin/zidav"
printf 'uploaded text\n' >"$scratch/text"
"$scratch/prefix/bin/zidav" gzip64 "$scratch/text" >"$scratch/upload"

cmake -S "$src/examples/server" -B "$scratch/example" -DCMAKE_PREFIX_PATH="$scratch/prefix" \
  -DCMAKE_C_FLAGS="$cflags" >"$scratch/example.log"
cmake --build "$scratch/example" >>"$scratch/example.log"
"$scratch/example/decode_upload" <"$scratch/upload" >"$scratch/out1" 2>"$scratch/err1"
cmp "$scratch/out1" "$scratch/text"

export PKG_CONFIG_PATH="$scratch/prefix/lib/pkgconfig:$scratch/prefix/lib/x86_64-linux-gnu/pkgconfig"
test "$(pkg-config --modversion zidav)" = "$version"
# shellcheck disable=SC2046,SC2086
cc $cflags -o "$scratch/by-pkg-config" "$src/examples/server/decode_upload.c" $(pkg-config --cflags --libs zidav)
LD_LIBRARY_PATH="$(pkg-config --variable=libdir zidav)" "$scratch/by-pkg-config" <"$scratch/upload" >"$scratch/out2"
cmp "$scratch/out2" "$scratch/text"

# The library and header moved into the other layout, with the .pc file
# written for it the way the build writes its own.
deb=$scratch/deb/usr
mkdir -p "$deb/lib/x86_64-linux-gnu/pkgconfig" "$deb/include"
cp -a "$scratch/prefix/include/zidav" "$deb/include/"
cp -a "$(pkg-config --variable=libdir zidav)"/libzidav.so* "$deb/lib/x86_64-linux-gnu/"
cmake -DTEMPLATE="$src/core/zidav.pc.in" -DOUT="$deb/lib/x86_64-linux-gnu/pkgconfig/zidav.pc" \
  -DPREFIX=/usr -DLIBDIR=lib/x86_64-linux-gnu -DINCLUDEDIR=include \
  -DVERSION="$(pkg-config --modversion zidav)" -P "$src/core/zidav_pc.cmake"
export PKG_CONFIG_PATH="$deb/lib/x86_64-linux-gnu/pkgconfig"
test "$(pkg-config --variable=includedir zidav)" -ef "$deb/include"
test "$(pkg-config --variable=libdir zidav)" -ef "$deb/lib/x86_64-linux-gnu"
# shellcheck disable=SC2046,SC2086
cc $cflags -o "$scratch/by-deb-layout" "$src/examples/server/decode_upload.c" $(pkg-config --cflags --libs zidav)
LD_LIBRARY_PATH="$(pkg-config --variable=libdir zidav)" "$scratch/by-deb-layout" <"$scratch/upload" >"$scratch/out3"
cmp "$scratch/out3" "$scratch/text"
echo "install test: the three builds decode the upload"
