#!/usr/bin/env python3
"""Benchmark of the preparation's copy and read-back (not a test).

`pelora-bellek prepare` writes a 2 GiB image onto a 3 GB stick image file and, where a loop
device can be set up, onto a loop device over such a file. The image file lies on a RAM-backed
file system (/dev/shm) when it has room, so that its figures measure what the program itself
costs against dd, with no medium under either: the disk under the work directory may be a
virtual disk whose speed swings from one run to the next (the same 2 GiB write and flush took
2.1 s in one run and 7.7 s in another), far more than the 10 % that the figures must show.
--file-dir puts it elsewhere. The loop device stays on the disk: it is the medium's path. It is
attached with direct I/O (`losetup --direct-io=on`) so that, like a stick, it is read from its
medium (the disk under the backing file) and not from the backing file's page cache. Its progress lines are
timestamped as they arrive:
  copy    from the formatter's last step to the first read-back report (the image copied in
          8 MiB blocks and flushed, plus the tiny boot files);
  verify  from the first read-back report to the image's last one (98 %), scaled by one block.
Baselines in the same run, on the same kind of target:
  copy    `dd bs=8M conv=fsync` of the image to where pelora.iso lies on the stick (a fresh
          one): writing 2 GiB into the target and flushing it to the medium;
  verify  the bound of a digest check over those bytes: the slower of reading them from the
          medium (`dd iflag=direct bs=8M`) and hashing them (`openssl dgst -sha256` of the same
          bytes from memory). Reading and hashing overlap at best, so a read-back that checks
          its digest cannot beat the slower of the two.
Caches are treated alike on both sides: before every run the source image is read once (both
sides read it from the page cache) and the stick's backing file is flushed and its cached pages
dropped; both sides read the stick past the cache. The runs come in pairs, one of ours and one
of the baseline back to back, the two taking turns at going first, after one pair that is not
counted (the warm-up); each ratio is the median of the pairs' ratios (--file-runs 21 on the
image file, --runs 9 on the slower loop device), printed with the pairs' quartiles and extremes
and the best run of each side beside them, so that a change of 10 % stands out of the spread.
Target: both ratios >= 0.95.

    python3 bench/prepare.py [--size BYTES] [--runs N] [--file-runs N] [--dir DIR]
                             [--targets file,loop] [--file-dir DIR] [--bin PATH]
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
TARGET = 0.95
MIB = 1 << 20
BLOCK = 8 * MIB
STICK = 3000000000


OUT = os.environ.get("PELORA_OUT", os.path.join(ROOT, "build/out"))


def find_bin():
    """The command line preparer in the one program folder of the build, or None."""
    c = os.path.join(OUT, "pelora-bellek")
    return c if os.access(c, os.X_OK) else None


def make_file(path, size):
    """Random bytes that start like an ISO 9660 image (the preparer refuses anything else)."""
    block = os.urandom(64 * MIB)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n
        f.seek(16 * 2048)
        f.write(b"\x01CD001\x01")
        f.seek(17 * 2048)
        f.write(b"\xffCD001\x01")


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


def is_ram(path):
    """Whether the file system of `path` keeps its files in memory."""
    try:
        best, fstype = "", ""
        with open("/proc/self/mounts") as f:
            for line in f:
                fields = line.split()
                mount = fields[1]
                inside = path == mount or path.startswith(mount.rstrip("/") + "/")
                if inside and len(mount) > len(best):
                    best, fstype = mount, fields[2]
        return fstype in ("tmpfs", "ramfs")
    except OSError:
        return False


def ram_dir(size):
    """/dev/shm when it is RAM-backed and holds the written part of the stick with room to
    spare, and memory is left for the image in the page cache beside it; else None."""
    d = "/dev/shm"
    if not os.path.isdir(d) or not is_ram(d):
        return None
    st = os.statvfs(d)
    need = STICK + 256 * MIB
    try:
        with open("/proc/meminfo") as f:
            available = next(int(l.split()[1]) * 1024 for l in f if l.startswith("MemAvailable:"))
    except (OSError, StopIteration):
        return None
    if st.f_bavail * st.f_frsize < need or available < 2 * need + 1024 * MIB:
        return None
    return d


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


def sha256_time(path):
    """Seconds that openssl takes to hash the file (read from the page cache)."""
    warm(path)
    t = time.monotonic()
    subprocess.run(["openssl", "dgst", "-sha256", path], check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - t


def spread(values):
    """Quartiles and extremes of a list, as text."""
    v = sorted(values)
    if len(v) >= 4:
        q = statistics.quantiles(v, n=4)
        return f"quartiles {q[0]:.2f}-{q[2]:.2f}, range {v[0]:.2f}-{v[-1]:.2f}"
    return f"range {v[0]:.2f}-{v[-1]:.2f}"


def measure(name, cli, iso, size, work, runs, make_target, drop_target, backing):
    """Paired runs: each pair is one run of ours and one of dd, back to back, so that both meet
    the medium in much the same state; the ratio is the median of the pairs' ratios."""
    times = {"copy": [], "verify": [], "dd copy": [], "dd verify": [], "sha256": [],
             "read+digest bound": []}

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
            # The freed blocks are written back now, not during the next side's run.
            subprocess.run(["sync"])

    def baseline(off):
        # The baseline writes to the same kind of target: a fresh file on a disk (blocks
        # allocated as they are first written, on both sides), the one whole file in memory.
        target, extra = make_target()
        try:
            warm(iso)
            subprocess.run(["sync"])
            drop_cache(backing)
            times["dd copy"].append(dd([f"if={iso}", f"of={target}", "bs=8M",
                                        "conv=fsync,notrunc", "oflag=seek_bytes", f"seek={off}"]))
            drop_cache(backing)
            read = dd([f"if={target}", "of=/dev/null", "bs=8M",
                       "iflag=direct,skip_bytes,count_bytes", f"skip={off}", f"count={size}"])
            digest = sha256_time(iso)
            times["dd verify"].append(read)
            times["sha256"].append(digest)
            times["read+digest bound"].append(max(read, digest))
        finally:
            drop_target(target)
            subprocess.run(["sync"])

    # A first pair that is not counted: the first run of each side meets a cold program, a file
    # system that has not yet allocated a file of this size, and the previous benchmark's
    # write-back; it was the slowest pair of most runs and swung the median with it.
    off = ours()
    baseline(off)
    for v in times.values():
        v.clear()
    # The medium's speed drifts (other work on the host, its own write-back): within a pair the
    # two sides take turns at going first, so that neither always meets the same state of it.
    for i in range(runs):
        if i % 2:
            baseline(off)
            ours()
        else:
            ours()
            baseline(off)

    def rate(t):
        return f"{size / t / 1e6:.0f} MB/s"

    ok = True
    for kind, base in (("copy", "dd copy"), ("verify", "read+digest bound")):
        ratios = [d / o for o, d in zip(times[kind], times[base])]
        ratio = statistics.median(ratios)
        mark = "ok" if ratio >= TARGET else "BELOW TARGET"
        ok &= ratio >= TARGET
        extra = ""
        if kind == "verify":
            extra = (f" [dd iflag=direct {rate(statistics.median(times['dd verify']))}, "
                     f"openssl sha256 {rate(statistics.median(times['sha256']))}]")
        print(f"{name} {kind}: ours {rate(statistics.median(times[kind]))}, "
              f"{base} {rate(statistics.median(times[base]))}{extra} (medians); "
              f"ratio {ratio:.2f}, {spread(ratios)} over {len(ratios)} pairs "
              f"({' '.join(f'{r:.2f}' for r in ratios)}); target >= {TARGET} {mark}",
              flush=True)
        # Outside work only ever adds time: the best run of each side is the steadiest view
        # of what each costs itself.
        best = min(times[base]) / min(times[kind])
        print(f"{name} {kind}: best of {len(ratios)}: ours {rate(min(times[kind]))}, "
              f"{base} {rate(min(times[base]))}; ratio {best:.2f}", flush=True)
    return ok


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", type=int, default=2 << 30)
    ap.add_argument("--runs", type=int, default=9, help="pairs on the loop device")
    # A pair in memory takes a few seconds: more of them buy a steadier median.
    ap.add_argument("--file-runs", type=int, default=21, help="pairs on the image file")
    ap.add_argument("--dir", default=None)
    ap.add_argument("--bin", default=None)
    ap.add_argument("--targets", default="file,loop", help="file, loop or both (file,loop)")
    ap.add_argument("--file-dir", default=None,
                    help="where the stick image file lies (default: /dev/shm when it has room)")
    a = ap.parse_args()
    cli = a.bin or find_bin()
    if not cli:
        print("prepare: pelora-bellek not built (run `make build`)")
        return 0
    with tempfile.TemporaryDirectory(dir=a.dir, prefix="pb_bench_prepare_") as work:
        iso = os.path.join(work, "pelora.iso")
        make_file(iso, a.size)
        stick = os.path.join(work, "stick.img")
        file_dir = a.file_dir or ram_dir(a.size) or work
        file_stick = os.path.join(file_dir, f"pb_bench_stick_{os.getpid()}.img")

        in_ram = file_dir != work and is_ram(file_dir)

        def file_target():
            if in_ram:
                # In memory the file is made once, whole, and written over by every run, as a
                # stick is: a fresh file would have each run allocate (and the host back) 2 GiB
                # of new pages, whose cost swung the pairs by a third either way.
                if not os.path.exists(file_stick):
                    fd = os.open(file_stick, os.O_RDWR | os.O_CREAT, 0o644)
                    try:
                        os.posix_fallocate(fd, 0, STICK)
                    finally:
                        os.close(fd)
                return file_stick, []
            if os.path.exists(file_stick):
                os.unlink(file_stick)
            with open(file_stick, "wb") as f:
                f.truncate(STICK)
            return file_stick, []

        def file_drop(_):
            if not in_ram and os.path.exists(file_stick):
                os.unlink(file_stick)

        print("copy baseline: dd bs=8M conv=fsync of the image onto the same kind of target "
              "(write + flush); verify baseline: the slower of dd iflag=direct bs=8M of the same "
              "bytes (medium read speed) and openssl dgst -sha256 of them (digest speed)",
              flush=True)
        kind = "RAM-backed, made once and written over" if in_ram else "disk, made afresh"
        targets = a.targets.split(",")
        if "file" in targets:
            print(f"image file: {file_stick} ({kind})", flush=True)
        try:
            if "file" in targets:
                measure("image file", cli, iso, a.size, work, a.file_runs, file_target, file_drop,
                        file_stick)
        finally:
            if os.path.exists(file_stick):
                os.unlink(file_stick)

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
            if "loop" in targets:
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
