#!/usr/bin/env python3
"""Benchmark of the preparation's copy and read-back (not a test).

`pelora-bellek prepare` writes a 2 GiB image onto a 3 GB stick image file and, where a loop
device can be set up, onto a loop device over such a file. The loop device is attached with
direct I/O (`losetup --direct-io=on`) so that, like a stick, it is read from its medium (the disk
under the backing file) and not from the backing file's page cache; the backing file's cached
pages are dropped before every run on both sides. Its progress lines are timestamped as they
arrive:
  copy    from the formatter's last step to the first read-back report (the image copied in
          8 MiB blocks and flushed, plus the tiny boot files);
  verify  from the first read-back report to the image's last one (98 %), scaled by one block.
Baselines in the same run, on the same kind of target:
  copy    `dd bs=8M conv=fsync` of the image to where pelora.iso lies on the stick (a fresh
          one): writing 2 GiB into the target and flushing it to the medium;
  verify  `dd iflag=direct bs=8M` of the same bytes from there: reading them from the medium
          with no digest (the read speed of the medium, an upper bound for read + SHA-256).
The source image is read once before every run so that both sides read it from the page cache.
The runs come in pairs, one of ours and one of dd back to back (the two taking turns at going
first); each ratio is the median of the --runs pairs' ratios (5). Target: both ratios >= 0.85.

    python3 bench/prepare.py [--size BYTES] [--runs N] [--dir DIR] [--bin PATH]
"""
import argparse
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TARGET = 0.85
MIB = 1 << 20
BLOCK = 8 * MIB
STICK = 3000000000


def find_bin():
    for c in (os.path.join(ROOT, "build/host/preparer/pelora-bellek"),
              os.path.join(ROOT, "build/out/pelora-bellek"),
              os.path.join(ROOT, "build/h-job/preparer/pelora-bellek")):
        if os.access(c, os.X_OK):
            return c
    return None


def make_file(path, size):
    block = os.urandom(64 * MIB)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n


def warm(path):
    with open(path, "rb") as f:
        while f.read(64 * MIB):
            pass


def iso_offset(device):
    """Byte offset of cluster 3 (where the writer puts pelora.iso on a fresh volume)."""
    with open(device, "rb") as f:
        f.seek(MIB)
        bs = f.read(512)
    ss, spc = struct.unpack_from("<HB", bs, 11)
    reserved, fats = struct.unpack_from("<HB", bs, 14)
    fatsz = struct.unpack_from("<I", bs, 36)[0]
    return MIB + (reserved + fats * fatsz) * ss + spc * ss


def prepare(cli, target, iso, work, extra):
    env = dict(os.environ, TMPDIR=work)
    argv = [cli, "prepare", target, "--iso", iso, "--yes", "--no-check"] + extra
    p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                         text=True, bufsize=1)
    last_format = first_verify = verify_98 = None
    out = []
    for line in p.stdout:
        t = time.monotonic()
        out.append(line)
        if line.startswith("[biçim]"):
            last_format = t
        elif line.startswith("[doğrulama]"):
            if first_verify is None:
                first_verify = t
            if " 98%" in line and verify_98 is None:
                verify_98 = t
    if p.wait() != 0 or None in (last_format, first_verify, verify_98):
        raise RuntimeError("prepare failed:\n" + "".join(out[-20:]))
    return first_verify - last_format, verify_98 - first_verify


def drop_cache(path):
    """Drops the cached pages of a file (those of a stick image after its writes are flushed)."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fdatasync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def dd(args):
    t = time.monotonic()
    subprocess.run(["dd"] + args + ["status=none"], check=True)
    return time.monotonic() - t


def measure(name, cli, iso, size, work, runs, make_target, drop_target, backing):
    """Paired runs: each pair is one run of ours and one of dd, back to back, so that both meet
    the medium in much the same state; the ratio is the median of the pairs' ratios."""
    times = {"copy": [], "verify": [], "dd copy": [], "dd verify": []}

    def ours():
        target, extra = make_target()
        try:
            warm(iso)
            subprocess.run(["sync"])
            drop_cache(backing)
            c, v = prepare(cli, target, iso, work, extra)
            times["copy"].append(c)
            times["verify"].append(v * size / max(size - BLOCK, 1))
            return iso_offset(target)
        finally:
            drop_target(target)

    def baseline(off):
        # The baseline writes to a fresh target too: a file's blocks are allocated as they are
        # first written, on both sides.
        target, extra = make_target()
        try:
            warm(iso)
            subprocess.run(["sync"])
            drop_cache(backing)
            times["dd copy"].append(dd([f"if={iso}", f"of={target}", "bs=8M",
                                        "conv=fsync,notrunc", "oflag=seek_bytes", f"seek={off}"]))
            drop_cache(backing)
            times["dd verify"].append(dd([f"if={target}", "of=/dev/null", "bs=8M",
                                          "iflag=direct,skip_bytes,count_bytes", f"skip={off}",
                                          f"count={size}"]))
        finally:
            drop_target(target)

    # The medium's speed drifts (other work on the host, its own write-back): within a pair the
    # two sides take turns at going first, so that neither always meets the same state of it.
    off = ours()
    baseline(off)
    for i in range(1, runs):
        if i % 2:
            baseline(off)
            ours()
        else:
            ours()
            baseline(off)

    def rate(t):
        return f"{size / t / 1e6:.0f} MB/s"

    ok = True
    for kind, base in (("copy", "dd copy"), ("verify", "dd verify")):
        ratios = [d / o for o, d in zip(times[kind], times[base])]
        ratio = statistics.median(ratios)
        mark = "ok" if ratio >= TARGET else "BELOW TARGET"
        ok &= ratio >= TARGET
        print(f"{name} {kind}: ours {rate(statistics.median(times[kind]))}, "
              f"{base} {rate(statistics.median(times[base]))} (medians), "
              f"ratio {ratio:.2f} (median of the pairs' {' '.join(f'{r:.2f}' for r in ratios)}; "
              f"target >= {TARGET}) {mark}",
              flush=True)
    return ok


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", type=int, default=2 << 30)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--dir", default=None)
    ap.add_argument("--bin", default=None)
    a = ap.parse_args()
    cli = a.bin or find_bin()
    if not cli:
        print("prepare: pelora-bellek not built (run `make build`)")
        return 0
    with tempfile.TemporaryDirectory(dir=a.dir, prefix="pb_bench_prepare_") as work:
        iso = os.path.join(work, "pelora.iso")
        make_file(iso, a.size)
        stick = os.path.join(work, "stick.img")

        def file_target():
            if os.path.exists(stick):
                os.unlink(stick)
            with open(stick, "wb") as f:
                f.truncate(STICK)
            return stick, []

        def file_drop(_):
            if os.path.exists(stick):
                os.unlink(stick)

        print("copy baseline: dd bs=8M conv=fsync of the image onto the same kind of target "
              "(write + flush); verify baseline: dd iflag=direct bs=8M of the same bytes "
              "(medium read speed, no digest)", flush=True)
        measure("image file", cli, iso, a.size, work, a.runs, file_target, file_drop, stick)

        loops = []

        def loop_target():
            with open(stick, "wb") as f:
                f.truncate(STICK)
            dev = subprocess.run(["losetup", "-f", "--show", "--direct-io=on", stick],
                                 capture_output=True, text=True, check=True).stdout.strip()
            loops.append(dev)
            # Without direct I/O the device would read from the backing file's page cache.
            with open(f"/sys/block/{os.path.basename(dev)}/loop/dio") as f:
                if f.read().strip() != "1":
                    raise RuntimeError(f"{dev}: direct I/O could not be turned on")
            return dev, []

        def loop_drop(dev):
            subprocess.run(["losetup", "-d", dev])
            loops.remove(dev)
            if os.path.exists(stick):
                os.unlink(stick)

        try:
            measure("loop device (direct I/O)", cli, iso, a.size, work, a.runs, loop_target,
                    loop_drop, stick)
        except (subprocess.CalledProcessError, RuntimeError, OSError) as e:
            print(f"loop device: not measured ({str(e).splitlines()[0] if str(e) else e})")
        finally:
            for dev in list(loops):
                subprocess.run(["losetup", "-d", dev])
    return 0


if __name__ == "__main__":
    sys.exit(main())
