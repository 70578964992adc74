#!/usr/bin/env bash
# The release as a user gets it: tools/make-release.sh from the built trees
# into a scratch folder; the checksums verify as the README says; the archive
# holds what the folder beside it holds; every package carries the trees' one
# version (npm and Python its first three numbers) and the licence; the page
# beside the cabinet finds the page library, in the release and in the tree;
# the Python source package installs offline and imports. Then the version
# given at configure time (-DZIDAV_VERSION=1.2.0.0) reaches libzidav, the
# Python package and the page library, cmake warns about a version that moved
# only in its fourth number, and a release from trees of two versions is
# refused.
# Usage: release.sh NATIVE_TREE WINDOWS_TREE WINDOWS64_TREE
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/tests/lib/check.sh"
keep_going
native=$(realpath "$1") windows=$(realpath "$2") windows64=$(realpath "$3")
scratch=$(mktemp -d "$root/build/release-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
value() { /usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$1" "$2"; }
version=$(value "$windows/generated/identity.json" ZIDAV_VERSION)
three=$(value "$windows/generated/identity.json" ZIDAV_LIB_VERSION)
commas=${version//./,}
name=ZIDav-$version

step "make-release.sh from the built trees"
out=$scratch/out
"$root/tools/make-release.sh" --out "$out" --native "$native" --windows "$windows" --windows64 "$windows64" ||
  fail "make-release.sh failed"
[ -f "$out/$name.zip" ] || { fail "no $name.zip"; exit 1; }
rel=$out/$name

step "the checksums verify, and catch a changed file"
(cd "$out" && sha256sum -c --quiet SHA256SUMS) || fail "sha256sum -c SHA256SUMS fails"
listed=$(cd "$out" && sed 's/^[0-9a-f]*  //' SHA256SUMS | LC_ALL=C sort)
present=$(cd "$out" && { echo "$name.zip"; find "$name" -type f; } | LC_ALL=C sort)
[ "$listed" = "$present" ] || fail "SHA256SUMS does not list exactly the archive and its files"
cp -r "$out" "$scratch/tampered"
printf 'x' >>"$scratch/tampered/$name/LICENSE"
if (cd "$scratch/tampered" && sha256sum -c --quiet SHA256SUMS) >/dev/null 2>&1; then
  fail "a changed file still verifies"
fi

step "the archive holds the folder beside it"
mkdir "$scratch/unzipped"
unzip -q "$out/$name.zip" -d "$scratch/unzipped"
diff -r "$rel" "$scratch/unzipped/$name" >/dev/null || fail "$name.zip differs from $name/"
for f in LICENSE CHANGELOG.md README.md THIRD-PARTY-NOTICES.txt ZIDav.dll ZIDav64.dll ZIDav.msi ZIDav64.msi \
  ZIDav.cab activex-cab-page.html docs/deploying.md web/zidav.js web/zidav.mjs web/zidav.d.ts \
  "web/zidav-$three.tgz" "python/zidav-$three.tar.gz"; do
  [ -f "$rel/$f" ] || fail "the release has no $f"
done
cmp -s "$rel/LICENSE" "$root/LICENSE" || fail "the release's LICENSE is not the project's"
grep -q "^## $version " "$rel/CHANGELOG.md" || fail "CHANGELOG.md has no heading for $version"
grep -q '^== zlib ' "$rel/THIRD-PARTY-NOTICES.txt" && grep -q '^== pako ' "$rel/THIRD-PARTY-NOTICES.txt" &&
  grep -q 'Jean-loup Gailly' "$rel/THIRD-PARTY-NOTICES.txt" ||
  fail "THIRD-PARTY-NOTICES.txt does not carry zlib's and pako's licences"

step "each module and package carries version $version"
for dll in ZIDav.dll ZIDav64.dll; do
  got=$(/usr/bin/python3 "$root/tests/installer/versioninfo.py" "$rel/$dll" | sed -n 's/^FileVersion //p')
  [ "$got" = "$version" ] || fail "$dll has version '$got'"
  cmp -s "$rel/$dll" "$([ $dll = ZIDav.dll ] && echo "$windows" || echo "$windows64")/installer/stage/$dll" ||
    fail "$dll is not the packages' copy"
done
for msi in ZIDav.msi ZIDav64.msi; do
  got=$(cd "$scratch" && msiinfo export "$rel/$msi" Property | tr -d '\r' | sed -n 's/^ProductVersion\t//p')
  [ "$got" = "$version" ] || fail "$msi has ProductVersion '$got'"
  msiinfo export "$rel/$msi" Property | grep "^ARPCOMMENTS.*MIT" >/dev/null || fail "$msi's entry names no licence"
done
mkdir "$scratch/cab"
gcab -x -C "$scratch/cab" "$rel/ZIDav.cab" >/dev/null
grep -q "^FileVersion=$commas" <(tr -d '\r' <"$scratch/cab/ZIDav.inf") || fail "ZIDav.cab's INF is not $commas"
mkdir "$scratch/npm"
tar -xzf "$rel/web/zidav-$three.tgz" -C "$scratch/npm"
pj=$scratch/npm/package/package.json
[ "$(value "$pj" version)" = "$three" ] || fail "the npm package is version $(value "$pj" version)"
[ "$(value "$pj" license)" = MIT ] || fail "the npm package names no MIT licence"
/usr/bin/python3 -c 'import json, sys; sys.exit(json.load(open(sys.argv[1])).get("private", False))' "$pj" ||
  fail "the npm package is private"
cmp -s "$scratch/npm/package/LICENSE" "$root/LICENSE" || fail "the npm package has no LICENSE"
[ -f "$scratch/npm/package/README.md" ] || fail "the npm package has no README.md"
for f in zidav.js zidav.mjs; do
  head -1 "$scratch/npm/package/dist/$f" | grep "zidav $three (page library" >/dev/null || fail "the npm package's $f is not $three"
  cmp -s "$scratch/npm/package/dist/$f" "$rel/web/$f" || fail "the npm package's $f is not the release's"
done
sdist=zidav-$three
info=$(tar -xzOf "$rel/python/$sdist.tar.gz" "$sdist/PKG-INFO")
grep -qx "Version: $three" <<<"$info" || fail "the Python package's PKG-INFO is not version $three"
grep -qx "License: MIT" <<<"$info" || fail "the Python package names no MIT licence"
tar -xzOf "$rel/python/$sdist.tar.gz" "$sdist/LICENSE" | cmp -s - "$root/LICENSE" ||
  fail "the Python package has no LICENSE"
tar -tzf "$rel/python/$sdist.tar.gz" | grep -x "$sdist/zidav/py.typed" >/dev/null || fail "the Python package is not marked typed"

step "the page beside the cabinet finds the page library, in the release and in the tree"
for page in "$rel/activex-cab-page.html" "$windows/activex-cab-page.html"; do
  src=$(sed -n 's|.*<script src="\([^"]*zidav\.js\)">.*|\1|p' "$page")
  [ -n "$src" ] && [ -f "$(dirname "$page")/$src" ] || fail "$page loads '$src', which is not there"
done

step "the Python source package installs offline and imports"
/usr/bin/python3 -m venv --system-site-packages "$scratch/venv"
if "$scratch/venv/bin/pip" install -q --no-build-isolation --no-index --no-cache-dir \
  "$rel/python/$sdist.tar.gz" >"$scratch/pip.log" 2>&1; then
  got=$(cd "$scratch" && venv/bin/python -c 'import zidav; print(zidav.__version__, zidav.ungzip64(zidav.gzip64(b"abc")))')
  [ "$got" = "$three b'abc'" ] || fail "the installed package answers '$got'"
else
  cat "$scratch/pip.log"
  fail "pip cannot install $sdist.tar.gz"
fi

step "-DZIDAV_VERSION=1.2.0.0 reaches libzidav, the Python package and the page library"
other=$scratch/other
cmake -S "$root" -B "$other" -DCMAKE_BUILD_TYPE=Release -DZIDAV_SANITIZE=OFF -DZIDAV_VERSION=1.2.0.0 \
  >"$scratch/other.log" 2>&1 && cmake --build "$other" -j8 --target libzidav >>"$scratch/other.log" 2>&1 ||
  { tail -20 "$scratch/other.log"; fail "a tree with -DZIDAV_VERSION=1.2.0.0 does not build"; }
lib=$(find "$other" -name 'libzidav.so' | head -1)
got=$(/usr/bin/python3 -c 'import ctypes, sys
lib = ctypes.CDLL(sys.argv[1]); lib.zidav_version.restype = ctypes.c_char_p
print(lib.zidav_version().decode())' "$lib")
[ "$got" = 1.2.0 ] || fail "libzidav says '$got'"
got=$(cd "$root/python" && ZIDAV_IDENTITY=$other/generated/identity.json /usr/bin/python3 setup.py --version 2>/dev/null |
  tail -1)
[ "$got" = 1.2.0 ] || fail "setup.py says '$got'"
# The page library's build, in a copy of web/ so that web/dist stays.
if [ -d "$root/web/node_modules" ]; then
  mkdir "$scratch/web"
  (cd "$root" && git ls-files -z web | xargs -0 cp --parents -t "$scratch")
  ln -s "$root/web/node_modules" "$scratch/web/node_modules"
  # The core's WebAssembly as web/dist holds it: the copy has no tree to build it in.
  (cd "$scratch/web" && ZIDAV_IDENTITY=$other/generated/identity.json ZIDAV_WASM=$root/web/dist/zidav.wasm \
    node build.mjs >/dev/null) ||
    fail "web/build.mjs fails with the other identity"
  head -1 "$scratch/web/dist/zidav.js" | grep 'zidav 1.2.0 (page library' >/dev/null ||
    fail "the page library's build is not 1.2.0: $(head -1 "$scratch/web/dist/zidav.js")"
else
  fail "no web/node_modules (cd web && npm ci): the page library's version is not checked"
fi
grep -q 'only in its fourth number' "$scratch/other.log" && fail "1.2.0.0 was warned about as a fourth-number move"

step "a version that moved only in its fourth number since the last release is warned about"
released=$(sed -n 's/^## \([0-9]*\.[0-9]*\.[0-9]*\)\.\([0-9]*\) .*/\1.\2/p' "$root/CHANGELOG.md" | head -1)
fourth=${released##*.}
cmake -S "$root" -B "$scratch/fourth" -DCMAKE_BUILD_TYPE=Release -DZIDAV_SANITIZE=OFF \
  -DZIDAV_VERSION="${released%.*}.$((fourth + 1))" >"$scratch/fourth.log" 2>&1 || fail "configuring the fourth-number tree"
grep -q 'only in its fourth number' "$scratch/fourth.log" || fail "no warning for ${released%.*}.$((fourth + 1))"

step "a release from trees of two versions is refused"
if "$root/tools/make-release.sh" --out "$scratch/mixed" --native "$other" --windows "$windows" \
  --windows64 "$windows64" 2>"$scratch/mixed.log"; then
  fail "a release from trees of two versions was made"
fi
grep -q "is version 1.2.0.0, .* $version" "$scratch/mixed.log" || fail "the refusal says: $(cat "$scratch/mixed.log")"

finish && echo ok
