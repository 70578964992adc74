#!/usr/bin/env bash
# Builds ZIDav.msi: wixl makes the package's files, folder and feature from
# ZIDav.wxs; then the registry rows (the module's COM registration computed by
# regrows, and the browser's plug-in key) and two custom actions go in with
# msibuild, since wixl can neither write the root that follows ALLUSERS nor
# sequence actions of its own.
# Usage: make_msi.sh OUT.msi WXS DLL COM_ROWS.idt BROWSER_ROWS.idt CUSTOMACTION.idt
#                    REMOVEREGISTRY.idt
set -euo pipefail
out=$1 wxs=$2 dll=$3 com_rows=$4 browser_rows=$5 actions=$6 force_rows=$7
work=$out.tmp
rm -rf "$work" && mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# wixl takes sources by paths relative to the folder it runs in.
cp "$wxs" "$work/package.wxs"
cp "$dll" "$work/ZIDav.dll"
(cd "$work" && wixl -a x86 -D DllSource=ZIDav.dll -o package.msi package.wxs)

# One Registry table: the COM rows with their header, then the browser rows.
{ cat "$com_rows"; tr -d '\r' <"$browser_rows" | sed 's/$/\r/'; } >"$work/Registry.idt"
cp "$actions" "$work/CustomAction.idt"
cp "$force_rows" "$work/RemoveRegistry.idt"

# ZIDavPerUserFolder: a per-user install (ALLUSERS empty) goes to the user's
#   own programs folder, where no administrator rights are needed; it runs on
#   removal too, so that the files are looked for where they went.
# ZIDavModuleFolder: the module's folder without its last backslash, which is
#   how RegisterTypeLib writes HELPDIR; Formatted text cannot strip it.
# Both come after CostFinalize, which resolves the folders.
msibuild "$work/package.msi" -i "$work/Registry.idt" -i "$work/RemoveRegistry.idt" \
  -i "$work/CustomAction.idt" \
  -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('ZIDavPerUserFolder', 'NOT ALLUSERS', 1001)" \
  -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('ZIDavModuleFolder', 1002)" \
  -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('RemoveRegistryValues', 2600)" \
  -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('WriteRegistryValues', 5000)"
mv "$work/package.msi" "$out"
