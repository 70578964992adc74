#!/usr/bin/env python3
"""Turns an example page's script into a cscript JScript file with a stand-in
document, so that the page's own code runs under Windows Script Host.

Usage: page_script.py PAGE OUT.js CALL [ID=VALUE...]
Each ID=VALUE is an element: an object with value VALUE (for a text field);
"out" always exists. CALL is the JScript that starts the page's code; the
file then prints out.innerText. Also checks the page's shape: <!DOCTYPE>
first, and every function that an onload or onclick names defined before
the element that names it.
"""
import re
import sys

page_path, out_path, call = sys.argv[1:4]
page = open(page_path, encoding="utf-8").read()

if not page.startswith("<!DOCTYPE html>"):
    sys.exit(f"{page_path}: <!DOCTYPE html> is not first")
scripts = re.findall(r"<script>(.*?)</script>", page, re.S)
if len(scripts) != 1:
    sys.exit(f"{page_path}: expected one inline script, found {len(scripts)}")
script_at = page.index("<script>")
for m in re.finditer(r'on(?:load|click)="(?:javascript:)?(\w+)\(', page):
    defined = page.find(f"function {m.group(1)}(")
    if defined < 0 or defined > m.start() or script_at > m.start():
        sys.exit(f"{page_path}: {m.group(1)} is not defined before the element that calls it")

elements = ['out: { innerText: "" }']
for arg in sys.argv[4:]:
    name, value = arg.split("=", 1)
    if name == "zip":  # the plug-in element: gzip64 tells what it was given
        elements.append('zip: { gzip64: function (t, n) { return t + "/" + n; } }')
    else:
        elements.append(f'{name}: {{ value: "{value}" }}')
with open(out_path, "w", encoding="utf-8") as f:
    f.write("var elements = { " + ", ".join(elements) + " };\n")
    f.write("var document = { getElementById: function (id) { return elements[id]; } };\n")
    f.write(scripts[0])
    f.write(f"\n{call};\nWScript.Echo(elements.out.innerText);\n")
