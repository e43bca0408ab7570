#!/usr/bin/env python3
"""Writes the seeds of fuzz_ntfs and, when asked, runs its smoke run on them: small NTFS
volumes made by mkntfs (512-byte and 4 KiB clusters, 4096-byte sectors) and filled without
mounting by ntfscp and ntfs_fill: the \\Pelora\\system32 tree, a resident file, a directory whose
index has blocks, a sparse file, a file with many names (an attribute list) and a file whose
runs spread over several records.

A seed is the fuzzer's input format: 8 header bytes (the last four the device length in
sectors), then the volume's non-zero 512-byte blocks as chunks (32-bit offset, 16-bit length,
bytes). The areas the reader never reads ($LogFile, $UpCase) are left out, so that the seeds
stay small.

usage: make_seeds.py DIR   (the test helper ntfs_fill named by PELORA_NTFS_FILL, as the
smoke run's environment gives it)
"""
import argparse
import importlib.util
import os
import subprocess
import sys
import tempfile

# The seed format is the FAT target's; its writer serves both.
_SPEC = importlib.util.spec_from_file_location(
    "fat_seeds", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fat",
                              "make_seeds.py"))
FAT_SEEDS = importlib.util.module_from_spec(_SPEC)
_SPEC.loader.exec_module(FAT_SEEDS)

VOLUMES = [  # name, sector bytes, cluster bytes, operations seed
    ("clusters512", 512, 512, 1),
    ("clusters4096", 512, 4096, 2),
    ("sectors4096", 4096, 4096, 3),
]
VOLUME_BYTES = 8 << 20
PARTS = ("files", "fragmented", "index")


def content(size, seed):
    """File bytes: a short mark at the start, zeros after it, so that the seed keeps only the
    structures (zero blocks are left out of a seed and read as zeros)."""
    mark = bytes((seed * 37 + i) & 0xFF for i in range(min(size, 16)))
    return mark + bytes(size - len(mark))


def run(*args, stdin=None):
    result = subprocess.run(args, input=stdin, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"failed: {' '.join(args)}\n{result.stderr}")
    return result.stdout


def build(work, fill, name, sector, cluster, part):
    """One volume holding one part of the files (each seed stays small, so that the fuzzer runs
    fast); every volume has the \\Pelora\\system32 tree."""
    image = os.path.join(work, name + ".img")
    with open(image, "wb") as f:
        f.truncate(VOLUME_BYTES)
    run("mkntfs", "-F", "-q", "-Q", "-s", str(sector), "-c", str(cluster), image)

    def host(label, data):
        path = os.path.join(work, f"{name}.{label}")
        with open(path, "wb") as f:
            f.write(data)
        return path

    lines = ["dir\tPelora", "dir\tPelora/system32", "dir\tPelora/system32/config",
             "file\tPelora/system32/ntoskrnl.exe\t" + host("kernel", content(20000, 1))]
    if part == "files":
        lines += ["file\tsmall.txt\t" + host("small", b"hello"),
                  "empty\tempty.txt",
                  "sparse\tsparse.bin\t300000\t" + host("piece", content(3000, 2)) + "\t150000",
                  "file\tlinked.bin\t" + host("linked", content(600, 3))]
        lines += [f"link\tlinked.bin\tlinked copy {i}.bin" for i in range(30)]
    elif part == "fragmented":
        lines += ["fragment\tfragmented.bin\t" + host("fragmented", content(300 * cluster, 4))]
    else:
        # Long names, so that a few dozen entries overflow the index root into blocks.
        lines += ["dir\tmany"]
        lines += [f"file\tmany/entry_{i:03d} {'with a long name ' * 4}.txt\t" +
                  host("small", b"hi") for i in range(24)]
    run(fill, image, stdin="\n".join(lines) + "\n")
    run("ntfscp", "-f", "-q", image, host("system", content(8192, 5)),
        "/Pelora/system32/config/SYSTEM")
    # What the reader never reads: the log, the upcase table, the cluster bitmap, the attribute
    # definitions, the mirror of the table's first records and the boot code after sector 0.
    skip = []
    for system in ("$LogFile", "$UpCase", "$Bitmap", "$AttrDef", "$MFTMirr", "$Boot"):
        words = run(fill, image, stdin=f"data\t{system}\n").split()
        at, size = int(words[1]), int(words[2])
        if at >= 0:
            skip.append((at + (512 if system == "$Boot" else 0), at + size))
    skip += unused_records(image, fill)
    return image, skip


def unused_records(image, fill):
    """The records of the master file table that are not in use (mkntfs formats a few dozen
    ahead): nothing refers to them."""
    with open(image, "rb") as f:
        boot = f.read(512)
        cluster = int.from_bytes(boot[11:13], "little") * boot[13]
        value = int.from_bytes(boot[64:65], "little", signed=True)
        record = value * cluster if value > 0 else 1 << -value
        at, size = (int(w) for w in run(fill, image, stdin="data\t$MFT\n").split()[1:3])
        areas = []
        for offset in range(at, at + size, record):
            f.seek(offset)
            header = f.read(24)
            if header[:4] == b"FILE" and not int.from_bytes(header[22:24], "little") & 1:
                areas.append((offset, offset + record))
    return areas


def seed_of(image, skip, op_seed):
    """The seed of the image with the skipped areas zeroed, in the FAT target's format."""
    with open(image, "r+b") as f:
        for start, end in skip:
            f.seek(start)
            f.write(bytes(end - start))
    return FAT_SEEDS.seed_of(image, op_seed)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("seeds")
    parser.add_argument("--fill", default=os.environ.get("PELORA_NTFS_FILL", ""))
    args = parser.parse_args()
    if not args.fill or not os.access(args.fill, os.X_OK):
        sys.exit("ntfs_fill not found: set PELORA_NTFS_FILL or pass --fill")
    os.makedirs(args.seeds, exist_ok=True)
    for stale in os.listdir(args.seeds):  # seeds of an earlier layout
        os.remove(os.path.join(args.seeds, stale))
    with tempfile.TemporaryDirectory() as work:
        for name, sector, cluster, op_seed in VOLUMES:
            for part in PARTS:
                image, skip = build(work, args.fill, name, sector, cluster, part)
                with open(os.path.join(args.seeds, f"{name}_{part}"), "wb") as f:
                    f.write(seed_of(image, skip, op_seed))


if __name__ == "__main__":
    main()
