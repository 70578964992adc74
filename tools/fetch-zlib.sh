#!/usr/bin/env bash
# Fetches zlib 1.2.13's source (the version both DLLs link) from Debian's own
# source package, for the WebAssembly build of the core. The system's apt
# sources stay as they are: a deb-src entry of its own and its index live in
# a scratch folder. apt checks the .dsc against the signed index; the
# tarball is checked against the .dsc here before it is unpacked.
# Usage: tools/fetch-zlib.sh [CACHE]   (default build/cache/zlib)
# Prints the unpacked source folder.
set -euo pipefail
cache=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/cache/zlib}
version=1.2.13
src=$cache/zlib-$version
if [ -f "$src/.checked" ]; then
  echo "$src"
  exit 0
fi
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
src=$cache/zlib-$version
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/parts" "$scratch/lists/partial" "$scratch/cache/archives/partial"
cat >"$scratch/parts/zlib.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$scratch/parts"
  -o Dir::State::Lists="$scratch/lists" -o Dir::Cache="$scratch/cache" -o Debug::NoLocking=1
  -o APT::Sandbox::User=root)  # the scratch folder is ours, not _apt's
apt-get "${apt_opts[@]}" -q update >&2
(cd "$scratch" && apt-get "${apt_opts[@]}" -q source --download-only "zlib=1:$version.dfsg-1" >&2)
dsc=$(ls "$scratch"/zlib_*.dsc)
# Every file the .dsc names, with the SHA-256 it gives.
awk '/^Checksums-Sha256:/{on=1; next} /^[^ ]/{on=0} on && NF==3 {print $1 "  " $3}' "$dsc" >"$scratch/sums"
[ -s "$scratch/sums" ] || { echo "fetch-zlib: $dsc lists no SHA-256 checksums" >&2; exit 1; }
(cd "$scratch" && sha256sum --quiet -c sums) >&2
orig=$(awk '$2 ~ /orig\.tar/ {print $2}' "$scratch/sums")
rm -rf "$src"
mkdir -p "$src"
tar -xf "$scratch/$orig" -C "$src" --strip-components=1
[ -f "$src/deflate.c" ] && grep -q "#define ZLIB_VERSION \"$version" "$src/zlib.h" ||
  { echo "fetch-zlib: $orig holds no zlib $version" >&2; exit 1; }
touch "$src/.checked"
echo "$src"
