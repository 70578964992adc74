#!/usr/bin/env bash
# Builds ZIDav64.msi, the x64 package: wixl makes the files, folders, the two
# components and the feature from ZIDav64.wxs; then msibuild adds each
# module's registry rows (its COM registration from regrows and its browser
# key, in its own component, hence its own registry view) and the custom
# action that gives HELPDIR its folder.
# Usage: make_msi64.sh OUT.msi WXS DLL32 DLL64 COM_ROWS32.idt COM_ROWS64.idt
#                      BROWSER_ROWS32.idt BROWSER_ROWS64.idt CUSTOMACTION.idt
#                      REMOVEREGISTRY32.idt REMOVEREGISTRY64.idt
set -euo pipefail
out=$1 wxs=$2 dll32=$3 dll64=$4 com32=$5 com64=$6 browser32=$7 browser64=$8 actions=$9
force32=${10} force64=${11}
work=$out.tmp
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

crlf() { tr -d '\r' <"$1" | sed 's/$/\r/'; }
# wixl takes sources by paths relative to the folder it runs in.
cp "$wxs" "$work/package.wxs"
cp "$dll32" "$work/ZIDav.dll"
cp "$dll64" "$work/ZIDav64.dll"
(cd "$work" && wixl -a x64 -D Dll32Source=ZIDav.dll -D Dll64Source=ZIDav64.dll -o package.msi package.wxs)

# One Registry table and one RemoveRegistry table: the first file of each
# brings the header.
{ crlf "$com32"; crlf "$com64"; crlf "$browser32"; crlf "$browser64"; } >"$work/Registry.idt"
{ crlf "$force32"; crlf "$force64" | tail -n +4; } >"$work/RemoveRegistry.idt"
cp "$actions" "$work/CustomAction.idt"

# ZIDav64ModuleFolder: ZIDav64.dll's folder without its last backslash, which
# is how RegisterTypeLib writes HELPDIR; it comes after CostFinalize, which
# resolves the folders.
msibuild "$work/package.msi" -i "$work/Registry.idt" -i "$work/RemoveRegistry.idt" \
  -i "$work/CustomAction.idt" \
  -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('ZIDav64ModuleFolder', 1002)" \
  -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('RemoveRegistryValues', 2600)" \
  -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('WriteRegistryValues', 5000)"
mv "$work/package.msi" "$out"
