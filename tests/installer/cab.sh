#!/usr/bin/env bash
# ZIDav.cab for IE pages: exactly the DLL and its INF at the cabinet's root,
# the DLL the one packaged, and an INF whose [Add.Code] registers it under the
# control's class id with the file's own version, which is also the version
# that the example page's codebase asks for (the copy beside the cabinet).
# Usage: cab.sh ZIDav.cab STAGED_DLL 106.RGS PAGE WORK_DIR
set -euo pipefail
cab=$(realpath "$1") dll=$2 script=$3 page=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)
. "$(dirname "${BASH_SOURCE[0]}")/../lib/check.sh"

rm -rf "$work" && mkdir -p "$work/x"

listing=$(gcab -t "$cab" | sort)
echo "$listing"
[ "$listing" = "$(printf 'ZIDav.dll\nZIDav.inf')" ] || fail "the cabinet holds: $listing"
(cd "$work/x" && gcab -x "$cab")
cmp "$work/x/ZIDav.dll" "$dll" || fail "the cabinet's DLL is not the packaged one"
grep -q $'\r$' "$work/x/ZIDav.inf" || fail "the INF's lines do not end in CR LF"

file_version=$(python3 "$here/versioninfo.py" "$dll" | sed -n 's/^FileVersion //p')
clsid=$(grep -o "ForceRemove {[0-9A-F-]*} = s 'YRDerUvi Class'" "$script" | grep -o '{[^}]*}')
python3 - "$work/x/ZIDav.inf" "$clsid" "$file_version" "$page" <<'PY'
import configparser, re, sys
inf_path, clsid, version, page_path = sys.argv[1:]
inf = configparser.ConfigParser(interpolation=None, strict=True)
inf.optionxform = str  # INF keys keep their spelling
with open(inf_path, encoding="ascii", newline="") as f:
    inf.read_string("\n".join(l for l in f.read().replace("\r\n", "\n").split("\n")
                              if not l.startswith(";")))
problems = []
def want(section, key, value):
    got = inf.get(section, key, fallback=None)
    if got is None or got.strip('"').lower() != value.lower():
        problems.append(f"[{section}] {key} is {got!r}, not {value!r}")
want("version", "signature", "$CHICAGO$")
want("version", "AdvancedINF", "2.0")
if dict(inf.items("Add.Code")) != {"ZIDav.dll": "ZIDav.dll"}:
    problems.append(f"[Add.Code] is {dict(inf.items('Add.Code'))}")
commas = version.replace(".", ",")
for key, value in (("file-win32-x86", "thiscab"), ("clsid", clsid),
                   ("FileVersion", commas), ("RegisterServer", "yes")):
    want("ZIDav.dll", key, value)
page = open(page_path, encoding="utf-8").read()
m = re.search(r'classid="clsid:([0-9A-F-]+)"\s+codebase="ZIDav\.cab#version=([0-9,]+)"', page)
if not m:
    problems.append("the example page names no classid and codebase")
elif "{" + m.group(1) + "}" != clsid or m.group(2) != commas:
    problems.append(f"the example page asks for {m.group(1)} version {m.group(2)}")
print("\n".join(problems) or f"INF: {clsid} version {commas}, registered from thiscab")
sys.exit(1 if problems else 0)
PY
echo ok
