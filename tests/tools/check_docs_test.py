#!/usr/bin/env python3
"""tools/check-docs.py on pages made for the purpose: the blocks that hold
pass, and each kind of fault is reported at its file and line.

Usage: check_docs_test.py NATIVE_TREE
"""

import os
import re
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))
pages = os.path.relpath(os.path.join(here, "pages"), root)
native = os.path.abspath(sys.argv[1])
failures = []


def check(args):
    proc = subprocess.run([sys.executable, os.path.join(root, "tools", "check-docs.py"),
                           "--tree", "native=" + native] + args,
                          cwd=root, capture_output=True, text=True)
    return proc.returncode, proc.stdout + proc.stderr


def expect(what, ok):
    if not ok:
        failures.append(what)


status, out = check([pages + "/good.md"])
expect("good.md: exit status 0, not %d" % status, status == 0)
expect("good.md: three passed, one skipped", "docs: 3 passed, 0 failed, 1 skipped" in out)
expect("good.md: the windows64 block is skipped",
       re.search(r"^skip %s/good.md:\d+ \(no build/windows64\)$" % re.escape(pages), out, re.M))

status, out = check([pages + "/bad.md", "--timeout", "3"])
expect("bad.md: exit status 1, not %d" % status, status == 1)
verdicts = {
    # line: what the report says there
    6: "the block exits 1",           # the command that fails, not the block's first line
    14: "the command printed",        # the command whose output differs
    18: "the marker is not right before a ```sh block",
    21: "unknown word(s) ouput",
    28: "the block exits -1",         # the timeout, its sleep ended with it
    31: "a shell block neither marked runnable nor saying why not",
    35: "the not-runnable marker gives no reason",
    43: "the copy of tests/tools/pages/copied.txt differs at its line 2",
}
for line, text in verdicts.items():
    expect("bad.md:%d: %s" % (line, text), "FAIL %s/bad.md:%d: %s" % (pages, line, text) in out)
expect("bad.md: nothing runs after a failing command", "never" not in out)
expect("bad.md: the output that differs is shown",
       "H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA=" in out and "H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAB=" in out)
expect("bad.md: one passed (the block after the unknown word), eight failed",
       "docs: 1 passed, 8 failed, 0 skipped" in out)

left = [d for d in os.listdir(os.path.join(root, "build")) if d.startswith("docs-check.")]
expect("no scratch copy left in build/: %s" % " ".join(left), not left)

if failures:
    print(out)
    print("\n".join("FAILED: " + f for f in failures))
    sys.exit(1)
print("check-docs: every verdict as expected")
