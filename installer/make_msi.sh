#!/usr/bin/env bash
# Builds ZIDav.msi (x86) or ZIDav64.msi (x64): wixl makes the package's files,
# folders, components, feature and upgrade rule from the .wxs; then msibuild
# adds the registry rows (each module's COM registration computed by regrows,
# and its browser key), the keys that ForceRemove deletes first, and the
# custom actions with their place in the sequences, since wixl can neither
# write the root that follows ALLUSERS nor sequence actions of its own.
# Usage: make_msi.sh OUT.msi WXS x86|x64 ROOT CUSTOMACTION.idt SEQUENCE.txt DLL...
#                    -- REGISTRY.idt... -- REMOVEREGISTRY.idt...
#   ROOT      the root of every registry row: -1 (follows ALLUSERS) or 2 (HKLM)
#   SEQUENCE  one action a line: Action|Condition|Sequence, placed in
#             both sequences when the action is named with a trailing "*"
#   DLL       each module, under its own name (ZIDav.dll, ZIDav64.dll); the
#             .wxs takes it as $(var.ZIDavSource) or $(var.ZIDav64Source)
# Of the row files only the first of each table brings the table's header.
set -euo pipefail
out=$1 wxs=$2 arch=$3 root=$4 actions=$5 sequence=$6
shift 6
dlls=() rows=() force=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do dlls+=("$1") && shift; done
shift
while [ $# -gt 0 ] && [ "$1" != -- ]; do rows+=("$1") && shift; done
shift
force=("$@")
work=$out.tmp
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# wixl takes sources by paths relative to the folder it runs in.
cp "$wxs" "$work/package.wxs"
defines=()
for dll in "${dlls[@]}"; do
  name=$(basename "$dll")
  cp "$dll" "$work/$name"
  defines+=(-D "${name%.dll}Source=$name")
done
(cd "$work" && wixl -a "$arch" "${defines[@]}" -o package.msi package.wxs)

# One table from several files, CR LF, with the header once and every row's
# root (the second column) set to ROOT.
table() {
  local first=1 f
  for f in "$@"; do
    tr -d '\r' <"$f" | awk -F '\t' -v OFS='\t' -v root="$root" -v first=$first '
      FNR == 1 && /^(Registry|RemoveRegistry)\t/ { header = 3 }
      header > 0 { header--; if (first) print; next }
      NF > 0 { $2 = root; print }'
    first=0
  done | sed 's/$/\r/'
}
table "${rows[@]}" >"$work/Registry.idt"
table "${force[@]}" >"$work/RemoveRegistry.idt"
cp "$actions" "$work/CustomAction.idt"

queries=()
while IFS='|' read -r action condition number; do
  [ -n "$action" ] || continue
  tables=(InstallExecuteSequence)
  case "$action" in *'*') action=${action%'*'} tables+=(InstallUISequence) ;; esac
  for t in "${tables[@]}"; do
    if [ -n "$condition" ]; then
      queries+=(-q "INSERT INTO $t (Action, Condition, Sequence) VALUES ('$action', '$condition', $number)")
    else
      queries+=(-q "INSERT INTO $t (Action, Sequence) VALUES ('$action', $number)")
    fi
  done
done < <(tr -d '\r' <"$sequence" | grep -v '^#')
msibuild "$work/package.msi" -i "$work/Registry.idt" -i "$work/RemoveRegistry.idt" \
  -i "$work/CustomAction.idt" "${queries[@]}"
mv "$work/package.msi" "$out"
