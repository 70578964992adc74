#!/usr/bin/env python3
"""The server side's benchmark, in one run: zidav against the pipes a server
would otherwise use, and the Python binding against Python's own modules.

    bench/server/run.py [--quick] [--work DIR]

Builds a Release zidav (build/server-bench) and the Python package (in the
venv build/pyvenv-bench), makes text of 1 MiB, 64 MiB and 256 MiB, then times
in alternating rounds (medians):
  zidav ungzip64 -o      against  base64 -d | gzip -d
  zidav gunzip -o        against  gzip -d
  zidav gzip64 > file    against  gzip -6 | base64 -w0
with the peak resident memory of the largest process of each;
zidav.ungzip64 against gzip.decompress(base64.b64decode(...)) at 1 KiB,
64 KiB and 32 MiB; and the whole-buffer decoders, zidav_decode_buffer and
the package's gunzip/ungzip64, against a bare loop (bench/server/
bare_loop.cpp: the core's base64 decoder and one kept zlib stream inflating
into a fresh block of the right size) at 1 KiB, 1 MiB and 32 MiB of text
and 4 MiB of random bytes, one round of each program in turn. Targets:
decoding at most 1.3x the pipe, encoding at most 1.1x, zidav's peak memory
at most 32 MiB, the binding at least as fast as Python's modules, the
whole-buffer decoders at most 1.1x the bare loop.
"""

import argparse
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MiB = 1 << 20


def sh(cmd, **kw):
    subprocess.run(cmd, shell=True, check=True, executable="/bin/bash", **kw)


def python_package():
    """The venv build/pyvenv-bench (Debian's Python, its site packages seen)
    with the package built from this tree; its python."""
    venv = os.path.join(ROOT, "build", "pyvenv-bench")
    if not os.path.exists(os.path.join(venv, "bin", "python")):
        sh(f"/usr/bin/python3 -m venv --system-site-packages {venv}")
    sh(f"rm -rf {ROOT}/python/build && {venv}/bin/pip install -q --force-reinstall "
       f"--no-build-isolation --no-index {ROOT}/python")
    return os.path.join(venv, "bin", "python")


def build(work):
    tree = os.path.join(ROOT, "build", "server-bench")
    sh(f"cmake -S {ROOT} -B {tree} -DCMAKE_BUILD_TYPE=Release -DZIDAV_SANITIZE=OFF >/dev/null")
    sh(f"cmake --build {tree} -j8 --target zidav zidav_bare_loop >/dev/null")
    return (os.path.join(tree, "zidav"), os.path.join(tree, "bench", "server", "zidav_bare_loop"),
            python_package())


def make_text(path, size):
    """Deterministic text of words, as pages upload."""
    rnd = random.Random(12)
    words = ("the quick brown fox jumps over a lazy dog upload server page text script "
             "base64 member deflate window header trailer plug-in control and of to").split()
    block = bytearray()
    while len(block) < 4 * MiB:
        line = " ".join(rnd.choice(words) for _ in range(rnd.randint(6, 14)))
        block += line.encode() + b"\n"
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n


def run(cmd, work):
    """Wall seconds and peak resident memory (MiB) of the largest process.
    GNU time starts the command, so that this script's own size (which a
    child keeps as its high-water mark across exec) does not count."""
    rss = os.path.join(work, "rss")
    start = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss, "/bin/bash", "-c", cmd])
    wall = time.perf_counter() - start
    if p.returncode != 0:
        raise SystemExit(f"failed ({p.returncode}): {cmd}")
    with open(rss) as f:
        return wall, int(f.read().split()[-1]) / 1024.0


def compare(contenders, rounds, work):
    times = {k: [] for k in contenders}
    peaks = {k: 0.0 for k in contenders}
    for _ in range(rounds):
        for label, cmd in contenders.items():  # alternating, round by round
            wall, peak = run(cmd, work)
            times[label].append(wall)
            peaks[label] = max(peaks[label], peak)
    return {k: (statistics.median(v), peaks[k]) for k, v in times.items()}


def python_bench(python, work, quick):
    code = r'''
import base64, gzip, statistics, sys, time, zidav
sizes = [1 << 10, 64 << 10, 32 << 20]
src = open(sys.argv[1], "rb").read()
for size in sizes:
    data = src[:size]
    text = zidav.gzip64(data).encode()
    assert zidav.ungzip64(text) == gzip.decompress(base64.b64decode(text)) == data
    n = max(1, (64 << 20) // size // (8 if sys.argv[2] == "1" else 1))
    rounds = {"zidav": [], "python": []}
    for _ in range(7):
        t = time.perf_counter()
        for _ in range(n):
            zidav.ungzip64(text)
        rounds["zidav"].append((time.perf_counter() - t) / n)
        t = time.perf_counter()
        for _ in range(n):
            gzip.decompress(base64.b64decode(text))
        rounds["python"].append((time.perf_counter() - t) / n)
    z = statistics.median(rounds["zidav"]); p = statistics.median(rounds["python"])
    print("%d %.9f %.9f" % (size, z, p))
'''
    out = subprocess.run([python, "-c", code, os.path.join(work, "text-64"), "1" if quick else "0"],
                         capture_output=True, text=True, check=True).stdout
    return [tuple(float(x) for x in line.split()) for line in out.splitlines()]


PY_LOOP = r'''
import statistics, sys, time, zidav
path, fmt, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = open(path, "rb").read()
f = zidav.ungzip64 if fmt == "gzip64" else zidav.gunzip
t = time.perf_counter(); f(data); once = time.perf_counter() - t
reps = int(min(100000, max(1, 0.02 / once)))
times = []
for _ in range(rounds):
    t = time.perf_counter()
    for _ in range(reps):
        f(data)
    times.append((time.perf_counter() - t) / reps)
print("%.9f" % statistics.median(times))
'''


def bare_bench(zidav, bare, python, work, quick):
    """zidav.ungzip64/gunzip and zidav_decode_buffer against the bare loop
    (the core's base64 decoder and zlib into a block of the right size):
    rows of (label, format, bare s, buffer s, python s)."""
    src = os.path.join(work, "text-64")
    rnd = os.path.join(work, "random-4")
    if not os.path.exists(rnd):
        with open(rnd, "wb") as f:
            f.write(random.Random(5).randbytes(4 * MiB))
    cases = [("1 KiB", src, 1 << 10), ("1 MiB", src, MiB), ("32 MiB", src, 32 * MiB),
             ("4 MiB random", rnd, 4 * MiB)]
    rounds = 5 if quick else 9
    rows = []
    for label, path, size in cases:
        plain = os.path.join(work, "bare-in")
        with open(path, "rb") as f, open(plain, "wb") as o:
            o.write(f.read(size))
        for fmt in ("gzip", "gzip64"):
            upload = os.path.join(work, "bare." + fmt)
            sh(f"{zidav} {fmt} < {plain} > {upload}")
            # One round of each program in turn, so that the machine's drift
            # falls on all three alike.
            times = {"bare": [], "buffer": [], "python": []}
            for _ in range(rounds):
                out = subprocess.run([bare, upload, fmt, "3"], capture_output=True, text=True,
                                     check=True).stdout.split()
                times["bare"].append(float(out[1]))
                times["buffer"].append(float(out[3]))
                times["python"].append(float(subprocess.run(
                    [python, "-c", PY_LOOP, upload, fmt, "3"], capture_output=True, text=True,
                    check=True).stdout))
            rows.append((label, fmt, *(statistics.median(times[k])
                                       for k in ("bare", "buffer", "python"))))
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quick", action="store_true", help="1 MiB and 64 MiB, fewer rounds")
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "server-bench-data"))
    args = ap.parse_args()
    for tool in ("gzip", "base64", "/usr/bin/time"):
        if not shutil.which(tool):
            raise SystemExit(f"{tool} is needed")
    zidav, bare, python = build(args.work)
    os.makedirs(args.work, exist_ok=True)
    w = args.work
    sizes = [(1, 9), (64, 5)] + ([] if args.quick else [(256, 3)])
    rows = []
    for mib, rounds in sizes:
        text = f"{w}/text-{mib}"
        if not os.path.exists(text) or os.path.getsize(text) != mib * MiB:
            make_text(text, mib * MiB)
        sh(f"{zidav} gzip -o {w}/in-{mib}.gz {text} && {zidav} gzip64 -o {w}/in-{mib}.b64 {text}")
        out = f"{w}/out"
        dec = compare({
            "zidav ungzip64 -o": f"{zidav} ungzip64 -o {out} < {w}/in-{mib}.b64",
            "base64 -d | gzip -d": f"base64 -d < {w}/in-{mib}.b64 | gzip -d > {out}",
        }, rounds, w)
        gun = compare({
            "zidav gunzip -o": f"{zidav} gunzip -o {out} < {w}/in-{mib}.gz",
            "gzip -d": f"gzip -d < {w}/in-{mib}.gz > {out}",
        }, rounds, w)
        enc = compare({
            "zidav gzip64 > file": f"{zidav} gzip64 < {text} > {out}",
            "gzip -6 | base64 -w0": f"gzip -6 < {text} | base64 -w0 > {out}",
        }, rounds, w)
        rows.append((mib, dec, gun, enc))
        os.remove(out)

    print("\nzidav against the pipes (median seconds; peak MiB of the largest process)")
    print("%-8s %-22s %10s %8s   %-22s %10s %8s   %7s" %
          ("output", "zidav", "s", "MiB", "pipe", "s", "MiB", "ratio"))
    worst = {"decode": 0.0, "encode": 0.0, "memory": 0.0}
    for mib, *groups in rows:
        for kind, g in zip(("decode", "decode", "encode"), groups):
            (zl, (zt, zm)), (pl, (pt, pm)) = list(g.items())
            ratio = zt / pt
            worst[kind] = max(worst[kind], ratio)
            if "-o" in zl:
                worst["memory"] = max(worst["memory"], zm)
            print("%-8s %-22s %10.3f %8.1f   %-22s %10.3f %8.1f   %6.2fx" %
                  (f"{mib} MiB", zl, zt, zm, pl, pt, pm, ratio))
    print("\nPython: zidav.ungzip64 against gzip.decompress(base64.b64decode(...))")
    pw = 0.0
    for size, z, p in python_bench(python, w, args.quick):
        pw = max(pw, z / p)
        print("%-8s %12.1f us %12.1f us   %6.2fx" % (
            f"{int(size) >> 10} KiB", z * 1e6, p * 1e6, z / p))
    print("\nWhole-buffer decoding against the bare loop (the core's base64 decoder and a kept")
    print("zlib stream inflating into a block of the right size), median microseconds per call")
    print("%-14s %-7s %12s %12s %7s %12s %7s" % ("input", "format", "bare", "decode_buffer",
                                                "ratio", "Python", "ratio"))
    worst_buffer = worst_python = 0.0
    for label, fmt, b, buf, py in bare_bench(zidav, bare, python, w, args.quick):
        worst_buffer = max(worst_buffer, buf / b)
        worst_python = max(worst_python, py / b)
        print("%-14s %-7s %12.1f %12.1f %6.2fx %12.1f %6.2fx" % (
            label, fmt, b * 1e6, buf * 1e6, buf / b, py * 1e6, py / b))
    print("\ntargets: zidav_decode_buffer <= 1.10x the bare loop (worst %.2fx), "
          "zidav.ungzip64/gunzip <= 1.10x (worst %.2fx)" % (worst_buffer, worst_python))
    print("targets: decode <= 1.30x (worst %.2fx), encode <= 1.10x (worst %.2fx), "
          "peak with -o <= 32 MiB (worst %.1f MiB), binding <= 1.00x (worst %.2fx)" %
          (worst["decode"], worst["encode"], worst["memory"], pw))


if __name__ == "__main__":
    main()
