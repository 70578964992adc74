#!/usr/bin/env python3
"""Runs the shell blocks of README.md and docs/*.md that are marked runnable.

A block is marked by a line `<!-- runnable -->` right before its ```sh fence,
or in the fence's info string, ```sh runnable; words after a colon ask for
more: `<!-- runnable: output windows -->`, ```sh runnable: output.

  output     the `# ` lines right after a command are what it prints (standard
             output and error together); "..." stands for any text
  windows    the block uses build/windows (the i686 tree)
  windows64  the block uses build/windows64 (the x86-64 tree)

A block right after `<!-- copy of: FILE -->` must show FILE (a path from the
root) exactly, so that a page's copy of an example cannot drift from it.

Every other shell block (sh, bash, shell, console, bat, cmd, powershell) says
why it is not run in a comment right before its fence,
`<!-- not runnable: REASON -->` (it takes the whole build, it is Windows' own
command line, ...); an unmarked one fails, so that a new block is either
checked or explained.

Each block runs on its own, under `bash -e -o pipefail`, from the root of a
fresh scratch copy of the tree (tracked and untracked files, not the ignored
ones), where build/native and the Windows trees are links to the built trees
(--tree), and the native tree comes first on PATH. A block that needs a tree
that was not given is skipped. The last line reads
"docs: N passed, N failed, N skipped"; the exit status is 1 if any failed.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

MARKER = re.compile(r"^<!--\s*runnable(?::([\w\s-]*))?\s*-->\s*$")
FENCE = re.compile(r"^```(sh|bash)\s*$")
INFO = re.compile(r"^```(?:sh|bash)\s+runnable(?::|\b)([\w\s-]*)$")
WORDS = {"output", "windows", "windows64"}
COPY_OF = re.compile(r"^<!--\s*copy of:\s*(\S+)\s*-->\s*$")
NOT_RUNNABLE = re.compile(r"^<!--\s*not runnable\b:?\s*(.*?)\s*-->\s*$")
SHELLS = {"sh", "bash", "shell", "console", "bat", "cmd", "powershell", "ps1"}
SEGMENT = "@@zidav-docs-command"


class Block:
    def __init__(self, path, line, words, lines):
        self.path, self.line, self.words, self.lines = path, line, words, lines

    def where(self, offset=0):
        return "%s:%d" % (self.path, self.line + offset)


def check_copy(root, rel, i, text, source):
    """A block marked `<!-- copy of: FILE -->` shows FILE (a path from the
    root) exactly; the first line that differs, or None."""
    where = "%s:%d" % (rel, i + 1)
    if i + 1 >= len(text) or not text[i + 1].startswith("```"):
        return "%s: the copy marker is not right before a block" % where
    try:
        with open(os.path.join(root, source), encoding="utf-8") as f:
            want = f.read().rstrip("\n").split("\n")
    except OSError as e:
        return "%s: cannot read %s (%s)" % (where, source, e.strerror)
    end = i + 2
    while end < len(text) and not text[end].startswith("```"):
        end += 1
    shown = text[i + 2:end]
    for n, (a, b) in enumerate(zip(shown, want)):
        if a != b:
            return "%s: the copy of %s differs at its line %d:\n    %s\nwhere the file has\n    %s" % (
                "%s:%d" % (rel, i + 3 + n), source, n + 1, a, b)
    if len(shown) != len(want):
        return "%s: the copy of %s has %d lines, the file %d" % (where, source, len(shown), len(want))
    return None


def find_blocks(root, paths):
    """The marked blocks of each file, and the markers that mark nothing."""
    blocks, errors = [], []
    for rel in paths:
        with open(os.path.join(root, rel), encoding="utf-8") as f:
            text = f.read().split("\n")
        i = 0
        while i < len(text):
            marker = MARKER.match(text[i])
            copy = COPY_OF.match(text[i])
            if copy:
                problem = check_copy(root, rel, i, text, copy.group(1))
                if problem:
                    errors.append(problem)
            if NOT_RUNNABLE.match(text[i]) and not (i + 1 < len(text) and text[i + 1].startswith("```")):
                errors.append("%s:%d: the not-runnable marker is not right before a block" % (rel, i + 1))
            if marker:
                where = "%s:%d" % (rel, i + 1)
                if i + 1 >= len(text) or not FENCE.match(text[i + 1]):
                    errors.append("%s: the marker is not right before a ```sh block" % where)
                    i += 1
                    continue
                words = marker.group(1) or ""
                i += 1
            elif text[i].startswith("```"):
                info = INFO.match(text[i])
                if not info:
                    words = text[i][3:].split()
                    if words and words[0].lower() in SHELLS:
                        said = NOT_RUNNABLE.match(text[i - 1]) if i > 0 else None
                        if not said:
                            errors.append("%s:%d: a shell block neither marked runnable nor saying why not "
                                          "(<!-- not runnable: REASON --> right before it)" % (rel, i + 1))
                        elif not said.group(1):
                            errors.append("%s:%d: the not-runnable marker gives no reason" % (rel, i))
                    # Another block: skip it whole, markers in it included.
                    i += 1
                    while i < len(text) and not text[i].startswith("```"):
                        i += 1
                    i += 1
                    continue
                where = "%s:%d" % (rel, i + 1)
                words = info.group(1) or ""
            else:
                i += 1
                continue
            words = set(words.split())
            if words - WORDS:
                errors.append("%s: unknown word(s) %s" % (where, " ".join(sorted(words - WORDS))))
            start = i + 1
            end = start
            while end < len(text) and not text[end].startswith("```"):
                end += 1
            if end == len(text):
                errors.append("%s: the block has no closing fence" % where)
            # Line numbers are 1-based: the block's first line is start + 1.
            blocks.append(Block(rel, start + 1, words, text[start:end]))
            i = end + 1
    return blocks, errors


def commands_and_output(lines):
    """The commands that show their output: (line index, command lines, expected lines).

    A command is one line with its continuations (a line that ends in a
    backslash, "|", "&&" or "||" goes on); what it prints is the run of "# "
    lines right after it.
    """
    groups = []
    i = 0
    while i < len(lines):
        first = i
        cmd = [lines[i]]
        while lines[i].rstrip().endswith(("\\", "|", "&&")) and i + 1 < len(lines):
            i += 1
            cmd.append(lines[i])
        i += 1
        if not cmd[0].strip() or cmd[0].lstrip().startswith("#"):
            continue
        expected = []
        while i < len(lines) and (lines[i] == "#" or lines[i].startswith("# ")):
            expected.append(lines[i][2:])
            i += 1
        groups.append((first, cmd, expected))
    return groups


def script_of(block):
    """The block as a script, and for each of its lines the block's line it
    came from. In output mode a command that shows its output is framed by
    lines that tell its output apart."""
    out = [("trap 'echo \"%s failed $LINENO\" >&2' ERR" % SEGMENT, None)]
    if "output" not in block.words:
        out += [(line, i) for i, line in enumerate(block.lines)]
    else:
        out.insert(0, ("exec 2>&1", None))
        for n, (first, cmd, expected) in enumerate(commands_and_output(block.lines)):
            if expected:
                out.append(("printf '\\n%s %d\\n'" % (SEGMENT, n), None))
            out += [(line, first + k) for k, line in enumerate(cmd)]
            if expected:
                out.append(("printf '\\n%s end\\n'" % SEGMENT, None))
    return "\n".join(line for line, _ in out) + "\n", [origin for _, origin in out]


def matches(pattern, line):
    rx = ".*".join(re.escape(part) for part in pattern.split("..."))
    return re.fullmatch(rx, line) is not None


def check_output(block, log):
    """The first difference between what the block shows and what it printed."""
    segments = {}
    current = None
    for line in log.replace("\r", "").split("\n"):
        if line == SEGMENT + " end":
            current = None
        elif line.startswith(SEGMENT + " "):
            current = int(line.split()[1])
            segments[current] = []
        elif current is not None:
            segments[current].append(line)
    for n, (first, _, expected) in enumerate(commands_and_output(block.lines)):
        if not expected:
            continue
        actual = segments.get(n, [])
        while actual and not actual[-1].strip():
            actual.pop()
        want = list(expected)
        while want and not want[-1].strip():
            want.pop()
        if len(actual) != len(want) or not all(matches(w, a) for w, a in zip(want, actual)):
            return "%s: the command printed\n%s\nwhere the page shows\n%s" % (
                block.where(first),
                "\n".join("    " + a for a in actual) or "    (nothing)",
                "\n".join("    " + w for w in want),
            )
    return None


def copy_tree(root, dest):
    git = subprocess.run(
        ["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
        capture_output=True)
    if git.returncode == 0:
        listed = git.stdout.decode().split("\0")
    else:
        # Not a checkout: everything but the build trees.
        listed = []
        for dirpath, dirnames, filenames in os.walk(root):
            rel = os.path.relpath(dirpath, root)
            if rel == ".":
                dirnames[:] = [d for d in dirnames if d not in ("build", ".git")]
            listed += [os.path.normpath(os.path.join(rel, f)) for f in filenames]
    for rel in listed:
        src = os.path.join(root, rel)
        if not rel or not os.path.lexists(src):
            continue
        os.makedirs(os.path.join(dest, os.path.dirname(rel)), exist_ok=True)
        shutil.copy2(src, os.path.join(dest, rel), follow_symlinks=False)


def end_wine_servers(scratch):
    # A prefix the block made keeps its server for a few seconds after.
    for dirpath, dirnames, filenames in os.walk(scratch):
        dirnames[:] = [d for d in dirnames if not os.path.islink(os.path.join(dirpath, d))]
        if "system.reg" in filenames and "drive_c" in dirnames:
            env = dict(os.environ, WINEPREFIX=dirpath)
            subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
            dirnames[:] = []


def templates(trees):
    # cmake/wine-run.sh makes a tree's template prefix, and a folder for the
    # copies of it, on first use.
    return {os.path.join(d, name) for d in trees.values() for name in ("wineprefix-template", "prefixes")
            if os.path.isdir(os.path.join(d, name))}


def remove_prefix(path):
    subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=path), capture_output=True)
    shutil.rmtree(path, ignore_errors=True)
    if os.path.exists(path + ".lock"):
        os.remove(path + ".lock")


def run_block(block, root, trees, timeout, keep):
    os.makedirs(os.path.join(root, "build"), exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="docs-check.", dir=os.path.join(root, "build"))
    before = templates(trees)
    try:
        copy_tree(root, scratch)
        os.makedirs(os.path.join(scratch, "build"), exist_ok=True)
        for name, path in trees.items():
            os.symlink(path, os.path.join(scratch, "build", name))
        home = os.path.join(scratch, "build", "home")
        os.makedirs(home)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("ZIDAV_", "WINE", "PYTHON", "VIRTUAL_ENV"))}
        # Headless: no Mono or Gecko installer dialog when a block makes a prefix.
        env.update(HOME=home, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                   PATH=trees["native"] + os.pathsep + env.get("PATH", ""))
        text, origin = script_of(block)
        with open(os.path.join(scratch, "build", "block.sh"), "w") as f:
            f.write(text)
        # A session of its own, so that a timeout ends the block's children too.
        proc = subprocess.Popen(["bash", "-e", "-o", "pipefail", "build/block.sh"], cwd=scratch,
                                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, start_new_session=True)
        try:
            out, _ = proc.communicate(timeout=timeout)
            log = out.decode(errors="replace")
            status = proc.returncode
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            out, _ = proc.communicate()
            log = out.decode(errors="replace") + "\n(timed out after %d s)" % timeout
            status = -1
        if status != 0:
            where = block.where()
            failed = re.findall(r"^%s failed (\d+)$" % SEGMENT, log.replace("\r", ""), re.M)
            if failed and 0 < int(failed[-1]) <= len(origin) and origin[int(failed[-1]) - 1] is not None:
                where = block.where(origin[int(failed[-1]) - 1])
            shown = [l for l in log.replace("\r", "").rstrip().split("\n") if not l.startswith(SEGMENT)]
            tail = "\n".join("    " + l for l in shown[-30:])
            return "%s: the block exits %d\n%s" % (where, status, tail)
        if "output" in block.words:
            return check_output(block, log)
        return None
    finally:
        end_wine_servers(scratch)
        # A template the block made goes too: the trees stay as they were.
        for t in templates(trees) - before:
            if not t.endswith("prefixes"):
                remove_prefix(t)
            elif not os.listdir(t):
                os.rmdir(t)
        if keep:
            print("  (scratch copy kept: %s)" % scratch)
        else:
            shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("files", nargs="*", help="pages to check (default: README.md docs/*.md)")
    parser.add_argument("--tree", action="append", default=[], metavar="NAME=DIR",
                        help="the tree that build/NAME stands for; without any, the built ones of build/")
    parser.add_argument("--only", metavar="FILE:LINE", help="run only the block that starts there")
    parser.add_argument("--list", action="store_true", help="list the marked blocks")
    parser.add_argument("--timeout", type=int, default=900, help="seconds per block (900)")
    parser.add_argument("--keep", action="store_true", help="keep each scratch copy")
    args = parser.parse_args()

    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    files = args.files or ["README.md"] + sorted(
        os.path.join("docs", f) for f in os.listdir(os.path.join(root, "docs")) if f.endswith(".md"))
    trees = {}
    for t in args.tree:
        name, _, d = t.partition("=")
        trees[name] = os.path.abspath(d)
    if not args.tree:
        for name in ("native", "windows", "windows64"):
            d = os.path.join(root, "build", name)
            if os.path.isfile(os.path.join(d, "CMakeCache.txt")):
                trees[name] = d
    if "native" not in trees:
        sys.exit("check-docs: no native tree: build build/native or give --tree native=DIR")

    blocks, errors = find_blocks(root, files)
    if args.list:
        for b in blocks:
            print(b.where(), " ".join(sorted(b.words)))
        return 0
    if args.only:
        blocks = [b for b in blocks if b.where() == args.only or "%s:%d" % (b.path, b.line - 1) == args.only]
        if not blocks:
            sys.exit("check-docs: no marked block at %s" % args.only)
    passed = failed = skipped = 0
    for e in errors:
        print("FAIL", e)
        failed += 1
    for b in blocks:
        missing = sorted(w for w in b.words & {"windows", "windows64"} if w not in trees)
        if missing:
            print("skip %s (no build/%s)" % (b.where(), ", build/".join(missing)))
            skipped += 1
            continue
        problem = run_block(b, root, trees, args.timeout, args.keep)
        if problem:
            print("FAIL", problem)
            failed += 1
        else:
            print("ok  ", b.where())
            passed += 1
        sys.stdout.flush()
    print("docs: %d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
