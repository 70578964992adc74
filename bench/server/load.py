#!/usr/bin/env python3
"""A load test of examples/server/wsgi_upload.py as a server runs it: 32
uploads of 16 MiB and 8 bombs at once, against the example's own main and
against gunicorn and waitress (Debian's), every answer checked, with the peak
resident memory of the server's processes.

    bench/server/load.py [--servers main,gunicorn,waitress] [--rounds N]

It builds the package into build/pyvenv-bench as run.py does. Each upload
is the gzip64 text of 16 MiB of page text (about 6 MB); each bomb the text
of a member of 1 GiB of zeros (1.4 MB), which the example refuses at its
limit of 64 MiB. The memory is the largest sum, sampled every 20 ms, of the
resident sizes of the server and its workers (the sum of their own peaks
is printed beside it). Target: every answer right, peak under 256 MiB.
"""

import argparse
import base64
import hashlib
import http.client
import json
import os
import random
import socket
import subprocess
import sys
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402  (the benchmark's build of the package)

EXAMPLES = os.path.join(run.ROOT, "examples", "server")
MiB = 1 << 20
TARGET_MIB = 256


def page_text(size):
    rnd = random.Random(3)
    words = "the quick brown fox jumps over a lazy dog upload server page text".split()
    out = bytearray()
    while len(out) < size:
        out += (" ".join(rnd.choice(words) for _ in range(10)) + "\n").encode()
    return bytes(out[:size])


def bomb(mib):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = c.compress(bytes(MiB)) + c.flush(zlib.Z_FULL_FLUSH)
    header = b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x0b"
    return base64.b64encode(header + block * mib)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(kind, python):
    """The server process and its port, once it answers."""
    port = free_port()
    if kind == "main":
        cmd = [python, os.path.join(EXAMPLES, "wsgi_upload.py"), str(port)]
    elif kind == "gunicorn":
        cmd = [python, "-m", "gunicorn", "--chdir", EXAMPLES, "--bind", f"127.0.0.1:{port}",
               "--workers", "4", "--threads", "8", "--timeout", "120", "wsgi_upload:app"]
    else:
        cmd = [python, "-m", "waitress", f"--listen=127.0.0.1:{port}", "--threads=16",
               "wsgi_upload:app"]
    p = subprocess.Popen(cmd, cwd=EXAMPLES, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(300):
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            c.request("GET", "/")
            c.getresponse().read()
            c.close()
            return p, port
        except OSError:
            time.sleep(0.05)
    p.kill()
    raise SystemExit(f"{kind} did not start")


def tree(pid):
    """pid and its descendants."""
    out = [pid]
    try:
        kids = subprocess.run(["ps", "-o", "pid=", "--ppid", str(pid)], capture_output=True,
                              text=True).stdout.split()
    except OSError:
        kids = []
    for k in kids:
        out += tree(int(k))
    return out


def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Sampler(threading.Thread):
    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak, self.going = pid, 0, True

    def run(self):
        while self.going:
            pids = tree(self.pid)
            self.peak = max(self.peak, sum(status_kib(p, "VmRSS") for p in pids))
            time.sleep(0.02)


def post_all(port, bodies):
    answers = [None] * len(bodies)
    gate = threading.Barrier(len(bodies))

    def one(i):
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
            gate.wait(60)
            c.request("POST", "/", body=bodies[i])
            r = c.getresponse()
            answers[i] = r.status, r.read()
            c.close()
        except Exception as e:  # noqa: BLE001 - counted as a wrong answer
            answers[i] = e

    threads = [threading.Thread(target=one, args=(i,)) for i in range(len(bodies))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return answers


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--servers", default="main,gunicorn,waitress")
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("--uploads", type=int, default=32)
    ap.add_argument("--bombs", type=int, default=8)
    args = ap.parse_args()
    python = run.python_package()
    text = page_text(16 * MiB)
    # The module's own gzip64 of the text, made by the package under test.
    upload = subprocess.run([python, "-c", "import sys, zidav; sys.stdout.write(zidav.gzip64("
                             "sys.stdin.buffer.read()))"], input=text, capture_output=True,
                            check=True).stdout
    good = (200, json.dumps({"bytes": len(text), "sha256": hashlib.sha256(text).hexdigest()})
            .encode())
    refused = (400, b"refused: output over the limit\n")
    bodies = [upload] * args.uploads + [bomb(1024)] * args.bombs
    expected = [good] * args.uploads + [refused] * args.bombs
    print("%d uploads of 16 MiB (%.1f MB of text each) and %d bombs of 1 GiB at once, %d rounds"
          % (args.uploads, len(upload) / 1e6, args.bombs, args.rounds))
    print("%-10s %8s %8s %12s %12s %8s" % ("server", "right", "of", "peak MiB", "sum of peaks",
                                         "seconds"))
    worst = 0.0
    wrong = 0
    for kind in args.servers.split(","):
        p, port = start(kind, python)
        try:
            sampler = Sampler(p.pid)
            sampler.start()
            right = total = 0
            t = time.perf_counter()
            for _ in range(args.rounds):
                answers = post_all(port, bodies)
                right += sum(a == e for a, e in zip(answers, expected))
                total += len(bodies)
            wall = (time.perf_counter() - t) / args.rounds
            sampler.going = False
            sampler.join()
            peaks = sum(status_kib(q, "VmHWM") for q in tree(p.pid)) / 1024
        finally:
            p.terminate()
            p.wait(60)
        peak = sampler.peak / 1024
        worst = max(worst, peak)
        wrong += total - right
        print("%-10s %8d %8d %12.1f %12.1f %8.2f" % (kind, right, total, peak, peaks, wall))
    print("\ntargets: every answer right (%d wrong), peak under %d MiB (worst %.1f MiB)"
          % (wrong, TARGET_MIB, worst))
    return 1 if wrong or worst >= TARGET_MIB else 0


if __name__ == "__main__":
    sys.exit(main())
