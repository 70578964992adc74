#!/usr/bin/env bash
# The product's identity has one source, cmake/identity.cmake: no other
# product file spells one of its values (a GUID, the version in any of its
# forms, the plug-in's name, the MIME type, the ProgID) of its own, and the
# files that must show the values to people agree with it: the example page
# that names the cabinet, and the page library's package.json when there is one.
# Tests and docs are not product files: they state what the product must be.
# tools/nphost is left out too: it is a stand-in browser, which names the
# MIME type it looks for as a browser does. The page library (web/) takes the
# MIME type and ProgID from the identity at build time (web/build.mjs); npm
# needs its package.json to hold a version, which is compared.
# Usage: identity.sh SOURCE_DIR
set -euo pipefail
src=$1
. "$(dirname "${BASH_SOURCE[0]}")/../lib/check.sh"
identity=$src/cmake/identity.cmake
# The values as CMake itself reads them, the way the packages get them.
json=$("${CMAKE:-cmake}" -P "$src/cmake/identity-json.cmake") || fail "cmake -P cmake/identity-json.cmake failed"
value() { python3 -c 'import json, sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$json" "$1"; }
version=$(value ZIDAV_VERSION)
[[ "$version" =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] || fail "no ZIDAV_VERSION in $identity"
three=${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.${BASH_REMATCH[3]}
commas=${version//./,}

# Every value of the identity that names something, and the version's forms;
# not the product's name, which is the project's, nor the coclass's, which the
# code's own names carry (CYRDerUvi, IID_IYRDerUvi).
literals=()
while IFS= read -r v; do literals+=("$v"); done < <(
  python3 -c '
import json, sys
skip = {"ZIDAV_VERSION", "ZIDAV_LIB_VERSION", "ZIDAV_VERSION_COMMAS", "ZIDAV_PRODUCT_NAME", "ZIDAV_VENDOR",
        "ZIDAV_DESCRIPTION", "ZIDAV_PROGID_BASE", "ZIDAV_HELP_LINK"}
for name, v in sorted(json.loads(sys.argv[1]).items()):
    if name not in skip and v:
        print(v)' "$json")
literals+=("$version" "$commas" "\"$three\"" "'$three'")
[ "${#literals[@]}" -gt 10 ] || fail "found only ${#literals[@]} values in $identity"

cd "$src"
mapfile -t files < <(git ls-files -- activex core dll include installer npapi platform python resources \
  tools cmake CMakeLists.txt web/src web/build.mjs ':!:cmake/identity.cmake' ':!:tools/nphost' ':!:python/tests')
found=0
for v in "${literals[@]}"; do
  if hits=$(grep -nHiF -- "$v" "${files[@]}" 2>/dev/null); then
    echo "$hits" | sed "s|^|spells '$v': |" >&2
    found=1
  fi
done
[ "$found" -eq 0 ] || fail "product files spell the identity themselves (configure them from $identity)"
echo "no product file spells the ${#literals[@]} identity values but $identity"

# The page that names the cabinet asks for the default version of the class.
page=examples/activex-cab-page.html
clsid=$(value ZIDAV_CLSID)
grep -qF "classid=\"clsid:$clsid\"" "$page" || fail "$page does not name clsid:$clsid"
grep -qF "ZIDav.cab#version=$commas\"" "$page" || fail "$page does not ask for version $commas"
echo "$page: clsid:$clsid, version $commas"
# The page library's version is the product's first three numbers.
if [ -f web/package.json ]; then
  got=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["version"])' web/package.json)
  [ "$got" = "$three" ] || fail "web/package.json has version $got, the product $three"
  echo "web/package.json: version $three"
fi
echo ok
