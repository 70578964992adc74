#!/usr/bin/env bash
# Makes the release from the built trees (./build.sh builds them):
#   OUT/ZIDav-<version>.zip   the archive
#   OUT/ZIDav-<version>/      the same files, unpacked
#   OUT/SHA256SUMS            the archive and each file in it, so that
#                             `cd OUT && sha256sum -c SHA256SUMS` checks both
# The archive holds both DLLs, both MSIs, the CAB and the page beside it, the
# page library (its builds and its npm tarball), the Python source package,
# the README, docs and examples, LICENSE, CHANGELOG.md and the licences of
# what the builds carry of others' work. The DLLs are the packages' staged
# copies: signed when the Windows trees were built with a certificate.
# Every package carries the Windows trees' one version; npm and Python take
# its first three numbers.
# Usage: tools/make-release.sh [--out DIR] [--native DIR] [--windows DIR] [--windows64 DIR]
#   (by default build/release from build/native, build/windows and build/windows64)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$root/build/release
native=$root/build/native
windows=$root/build/windows
windows64=$root/build/windows64
die() {
  echo "make-release: $*" >&2
  exit 1
}
while [ $# -gt 0 ]; do
  case $1 in
    --out | --native | --windows | --windows64)
      [ $# -ge 2 ] || die "$1 needs a folder"
      declare "${1#--}=$(realpath -m "$2")"
      shift 2
      ;;
    -h | --help)
      sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *) die "unknown argument '$1' (try --help)" ;;
  esac
done

value() { /usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$1" "$2"; }
for tree in "$native" "$windows" "$windows64"; do
  [ -f "$tree/generated/identity.json" ] || die "no built tree at $tree (./build.sh builds it)"
done
identity=$windows/generated/identity.json
version=$(value "$identity" ZIDAV_VERSION)
three=$(value "$identity" ZIDAV_LIB_VERSION)
for tree in "$native" "$windows64"; do
  other=$(value "$tree/generated/identity.json" ZIDAV_VERSION)
  [ "$other" = "$version" ] || die "$tree is version $other, $windows $version: configure them alike"
done
web=$root/web
built=$(sed -n 's|^/\*! zidav \([0-9.]*\) (page library.*|\1|p' "$web/dist/zidav.js" 2>/dev/null | head -1)
[ -n "$built" ] || die "no page library in $web/dist (cd web && npm ci && npm run build)"
[ "$built" = "$three" ] ||
  die "web/dist is version $built, the trees $three: rebuild it with ZIDAV_IDENTITY=$identity npm run build"
grep -q "^## $version\b" "$root/CHANGELOG.md" ||
  echo "make-release: warning: CHANGELOG.md has no heading for $version" >&2

name=ZIDav-$version
mkdir -p "$out"
work=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
dir=$work/$name
mkdir -p "$dir/web" "$dir/python"

# The tracked files under PATH (all of them outside a checkout) into DEST.
copy_tracked() {
  local path=$1 dest=$2 f
  if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    git -C "$root" ls-files -z -- "$path" | while IFS= read -r -d '' f; do
      mkdir -p "$dest/$(dirname "$f")"
      cp -p "$root/$f" "$dest/$f"
    done
  else
    mkdir -p "$dest/$(dirname "$path")"
    cp -pr "$root/$path" "$dest/$path"
  fi
}

# The module and its packages.
for f in "$windows/installer/stage/ZIDav.dll" "$windows64/installer/stage/ZIDav64.dll" "$windows/ZIDav.msi" \
  "$windows64/ZIDav64.msi" "$windows/ZIDav.cab"; do
  [ -f "$f" ] || die "no $f (build the tree)"
  cp "$f" "$dir/"
done
# The page beside the cabinet loads the page library from the release's web/.
sed 's|<script src="[^"]*zidav\.js">|<script src="web/zidav.js">|' "$windows/activex-cab-page.html" \
  >"$dir/activex-cab-page.html"

# The page library: its builds, and its npm package made from them with the
# trees' version (the scripts would rebuild it, from a tree of their own).
cp "$web"/dist/* "$dir/web/"
pkg=$work/npm
mkdir -p "$pkg"
cp "$web/package.json" "$web/README.md" "$root/LICENSE" "$pkg/"
cp -r "$web/dist" "$pkg/dist"
(
  cd "$pkg"
  [ "$(value package.json version)" = "$three" ] || npm pkg set "version=$three"
  npm pack --ignore-scripts --silent --pack-destination "$dir/web" >/dev/null
) || die "npm pack failed"
[ -f "$dir/web/zidav-$three.tgz" ] || die "npm pack made no zidav-$three.tgz"

# The Python source package: the package with the core it compiles, its
# licence and the trees' identity (its setup.py reads that file).
py=$work/python
copy_tracked python "$py"
rm -rf "$py/python/tests"
copy_tracked core "$py/python"
copy_tracked platform "$py/python"
cp "$root/LICENSE" "$py/python/"
cp "$identity" "$py/python/identity.json"
cat >"$py/python/MANIFEST.in" <<'EOF'
graft core
graft platform
graft src
include identity.json LICENSE
global-exclude __pycache__ *.py[cod]
EOF
(cd "$py/python" && /usr/bin/python3 setup.py -q sdist -d "$dir/python") >"$work/sdist.log" 2>&1 ||
  { cat "$work/sdist.log" >&2; die "the Python source package failed"; }
[ -f "$dir/python/zidav-$three.tar.gz" ] || die "setup.py sdist made no zidav-$three.tar.gz"

# What the builds carry of others' work, with each one's licence as its
# installed package ships it: zlib in both DLLs and in the page library's
# WebAssembly core (from Debian's zlib too), pako in the page library.
zlib_copyright=/usr/share/doc/libz-mingw-w64-dev/copyright
pako=$web/node_modules/pako
[ -f "$zlib_copyright" ] || die "no $zlib_copyright (tools/setup.sh installs libz-mingw-w64-dev)"
[ -f "$pako/LICENSE" ] || die "no $pako/LICENSE (cd web && npm ci)"
{
  echo "ZIDav $version carries the work of others; each one's licence follows, as its package ships it."
  echo
  echo "== zlib $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev 2>/dev/null || echo '(version unknown)')," \
    "compiled into ZIDav.dll and ZIDav64.dll (from Debian's libz-mingw-w64-dev, $zlib_copyright)" \
    "and into the page library's WebAssembly core, web/zidav.wasm, which every page library build carries:"
  echo
  cat "$zlib_copyright"
  echo
  echo "== pako $(value "$pako/package.json" version), bundled into web/zidav.js and web/zidav.mjs" \
    "(from npm, $(value "$pako/package.json" license); its LICENSE):"
  echo
  cat "$pako/LICENSE"
} >"$dir/THIRD-PARTY-NOTICES.txt"

# The words: licence, changes, README with its docs and examples.
cp "$root/LICENSE" "$root/CHANGELOG.md" "$root/README.md" "$dir/"
copy_tracked docs "$dir"
copy_tracked examples "$dir"

(cd "$work" && find "$name" -exec touch -r "$identity" {} + && zip -q -X -r "$name.zip" "$name")
rm -rf "${out:?}/$name" "$out/$name.zip" "$out/SHA256SUMS"
mv "$dir" "$work/$name.zip" "$out/"
(
  cd "$out"
  sha256sum "$name.zip"
  find "$name" -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum
) >"$out/SHA256SUMS.new"
mv "$out/SHA256SUMS.new" "$out/SHA256SUMS"
echo "$out/$name.zip ($(du -h "$out/$name.zip" | cut -f1), $(($(wc -l <"$out/SHA256SUMS") - 1)) files)," \
  "unpacked in $out/$name, SHA256SUMS beside them"
