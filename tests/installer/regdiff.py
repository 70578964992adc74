#!/usr/bin/env python3
"""Compares `wine reg export` files (UTF-16) for the installer tests.

  regdiff.py rows BEFORE AFTER ROOT[,ROOT...][,!EXCLUDED...]
      prints what AFTER adds below the roots (not below an excluded key): one
      line per new or changed value, and one per new key that holds nothing,
      with the root cut off.
  regdiff.py same-rows A_BEFORE A_AFTER A_ROOTS B_BEFORE B_AFTER B_ROOTS
      exit 1, with the difference, unless both sides add the same rows.
  regdiff.py only BEFORE AFTER ALLOWED[,ALLOWED...]
      exit 1 unless every addition lies below one of the ALLOWED keys.
  regdiff.py restored BEFORE AFTER BOOKKEEPING[,...] [VOLATILE[,...]]
      exit 1 unless AFTER equals BEFORE, apart from keys that hold nothing
      below the BOOKKEEPING keys (Windows Installer's own, which it keeps)
      and anything below the VOLATILE keys (state Wine itself rewrites).
  regdiff.py value EXPORT KEY NAME
      prints one value's data (exit 1 when absent).

Key names are compared without regard to letter case, as the registry does;
value data exactly.
"""
import sys


def parse(path):
    """{key: {name: data}} of one export; names lower-cased, data as written."""
    with open(path, "rb") as f:
        raw = f.read()
    text = raw.decode("utf-16") if raw[:2] in (b"\xff\xfe", b"\xfe\xff") else raw.decode("utf-8")
    lines, pending = [], ""
    for line in text.replace("\r", "").split("\n"):
        if pending:
            line = pending + line.lstrip()
            pending = ""
        if line.endswith("\\") and not line.startswith("["):
            pending = line[:-1]
            continue
        lines.append(line)
    keys, current = {}, None
    for line in lines:
        if line.startswith("[") and line.endswith("]"):
            current = line[1:-1]
            keys.setdefault(current, {})
        elif current is not None and line and (line[0] in '"@'):
            name, data = split_value(line)
            keys[current][name.lower()] = data
    return {k.lower(): (k, v) for k, v in keys.items()}


def split_value(line):
    """The name and data of one value line: "name"=data or @=data."""
    if line.startswith("@="):
        return "", line[2:]
    i, name = 1, ""
    while i < len(line) and line[i] != '"':
        if line[i] == "\\" and i + 1 < len(line):
            i += 1
        name += line[i]
        i += 1
    return name, line[i + 2:]


def below(key, roots):
    """The key's path relative to the first root it lies below, or None."""
    for root in roots:
        r = root.lower()
        if key == r:
            return ""
        if key.startswith(r + "\\"):
            return key[len(r) + 1:]
    return None


def additions(before, after, spec):
    """Rows AFTER adds below the roots of `spec` ("ROOT,ROOT,!EXCLUDED,..."):
    ("value", key, name, data) and ("key", key), keys relative to their root."""
    roots = [r for r in spec.split(",") if not r.startswith("!")]
    exclude = [r[1:] for r in spec.split(",") if r.startswith("!")]
    rows = set()
    for key, (_, values) in after.items():
        rel = below(key, roots)
        if rel is None or below(key, exclude) is not None:
            continue
        old = before.get(key, (None, {}))[1]
        for name, data in values.items():
            if old.get(name) != data:
                rows.add(("value", rel, name, data))
        if key not in before and not values and not any(
                k.startswith(key + "\\") for k in after):
            rows.add(("key", rel))
    return rows


def show(rows):
    return "\n".join(" | ".join(r) for r in sorted(rows))


def main(argv):
    cmd = argv[1]
    if cmd == "rows":
        print(show(additions(parse(argv[2]), parse(argv[3]), argv[4])))
        return 0
    if cmd == "same-rows":
        a = additions(parse(argv[2]), parse(argv[3]), argv[4])
        b = additions(parse(argv[5]), parse(argv[6]), argv[7])
        if a == b:
            print(f"same {len(a)} rows")
            return 0
        print("only in the first:\n" + show(a - b) + "\nonly in the second:\n" + show(b - a))
        return 1
    if cmd == "only":
        before, after = parse(argv[2]), parse(argv[3])
        allowed = argv[4].split(",")
        stray = set()
        for key, (_, values) in after.items():
            if below(key, allowed) is not None:
                continue
            old = before.get(key, (None, {}))[1]
            if key not in before or any(old.get(n) != d for n, d in values.items()):
                stray.add(after[key][0])
        if stray:
            print("written outside the allowed keys:\n" + "\n".join(sorted(stray)))
            return 1
        return 0
    if cmd == "restored":
        before, after = parse(argv[2]), parse(argv[3])
        bookkeeping = argv[4].split(",")
        volatile = argv[5].split(",") if len(argv) > 5 else []
        problems = []
        for key, (name, values) in before.items():
            if below(key, volatile) is not None:
                continue
            if key not in after:
                problems.append(f"removed: {name}")
            elif after[key][1] != values:
                problems.append(f"values changed: {name}")
        for key, (name, values) in after.items():
            if key in before or below(key, volatile) is not None:
                continue
            if values or below(key, bookkeeping) is None:
                problems.append(f"left behind: {name}")
        if problems:
            print("\n".join(sorted(problems)))
            return 1
        return 0
    if cmd == "value":
        keys = parse(argv[2])
        entry = keys.get(argv[3].lower())
        if entry is None or argv[4].lower() not in entry[1]:
            return 1
        data = entry[1][argv[4].lower()]
        if data.startswith('"') and data.endswith('"'):
            data = data[1:-1].replace('\\\\', '\\').replace('\\"', '"')
        print(data)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
