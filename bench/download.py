#!/usr/bin/env python3
"""Benchmark of the image download path (not a test).

1. Sha256Dosya over a 2 GiB file, as a throughput ratio against `openssl dgst -sha256` of the
   same file in the same run (both from the page cache, after a warm-up read).
2. DosyaIndir of the same file from the local test server over loopback (hashing, size and
   digest check and the final rename included), as a ratio against `curl -o` of the same
   address to the same folder.

Each measurement is the best of --runs alternating runs; the disk is synced before every run so
that one run's write-back does not land on the next. Target: both ratios >= 0.9.

The driver is bench_indir in the program folder of the build (build/out/bench_indir, made by
`make build`; PELORA_OUT names another folder). Run with `make bench`, or alone:
    python3 bench/download.py [--size BYTES] [--runs N] [--dir DIR] [--bin PATH]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TARGET = 0.9


def make_file(path, size):
    block = os.urandom(64 << 20)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n


def warm(path):
    with open(path, "rb") as f:
        while f.read(16 << 20):
            pass


def timed(cmd):
    subprocess.run(["sync"], check=False)
    start = time.perf_counter()
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    if p.returncode != 0:
        raise RuntimeError(f"{cmd[0]} failed: {p.stderr.strip()}")
    return elapsed, p.stdout


def own_time(out):
    """The driver's own measurement: 'sure=<seconds> ...' (process start-up excluded)."""
    fields = dict(f.split("=", 1) for f in out.split())
    return float(fields["sure"]), fields


def rate(size, seconds):
    return f"{size / seconds / 1e9:.2f} GB/s"


def report(name, ours, base, base_name, size):
    ratio = base / ours
    mark = "ok" if ratio >= TARGET else "BELOW TARGET"
    print(f"{name}: ours {rate(size, ours)}, {base_name} {rate(size, base)}, "
          f"ratio {ratio:.2f} (target >= {TARGET}) {mark}", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", type=int, default=2 << 30)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--dir", default=None)
    ap.add_argument("--bin", default=os.path.join(
        os.environ.get("PELORA_OUT", os.path.join(ROOT, "build", "out")), "bench_indir"))
    a = ap.parse_args()

    if not os.access(a.bin, os.X_OK):
        print(f"download: {a.bin} not built (run `make build`)")
        return 1
    work = tempfile.mkdtemp(prefix="pb_bench_indir_", dir=a.dir)
    server = None
    try:
        served = os.path.join(work, "sunucu")
        os.makedirs(served)
        image = os.path.join(served, "pelora.iso")
        make_file(image, a.size)
        warm(image)

        # 1. Hashing.
        ours, base, digest = [], [], None
        have_openssl = shutil.which("openssl") is not None
        for _ in range(a.runs):
            t, out = timed([a.bin, "sha", image])
            sec, fields = own_time(out)
            ours.append(sec)
            digest = fields["ozet"]
            if have_openssl:
                t, out = timed(["openssl", "dgst", "-sha256", "-r", image])
                if out.split()[0].lower() != digest:
                    raise RuntimeError("openssl and Sha256Dosya disagree")
                base.append(t)
        if have_openssl:
            report("Sha256Dosya vs openssl dgst -sha256", min(ours), min(base), "openssl",
                   a.size)
        else:
            print("Sha256Dosya: openssl not found, no baseline")

        # 2. Download over loopback.
        curl = shutil.which("curl")
        if not curl:
            print("DosyaIndir: curl not found, no baseline")
            return 0
        py = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable
        server = subprocess.Popen(
            [py, os.path.join(ROOT, "tests", "support", "http_fault_server.py"),
             "--root", served, "--quiet", "--watch-stdin"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = server.stdout.readline().split()
        url = f"http://127.0.0.1:{line[1]}/pelora.iso"
        down = os.path.join(work, "indirilen")
        os.makedirs(down)
        ours, base = [], []
        for _ in range(a.runs):
            target = os.path.join(down, "pelora.iso")
            t, out = timed([a.bin, "indir", url, target, str(a.size), digest])
            ours.append(own_time(out)[0])
            os.remove(target)
            copy = os.path.join(down, "curl.iso")
            t, _ = timed([curl, "-s", "-S", "-f", "-o", copy, url])
            base.append(t)
            if os.path.getsize(copy) != a.size:
                raise RuntimeError("curl fetched a wrong size")
            os.remove(copy)
        report("DosyaIndir vs curl -o", min(ours), min(base), "curl -o", a.size)
        return 0
    except (RuntimeError, OSError) as e:
        print(f"download: {e}")
        return 1
    finally:
        if server:
            server.kill()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
