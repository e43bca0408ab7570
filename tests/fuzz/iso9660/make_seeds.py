#!/usr/bin/env python3
"""Writes the seeds of fuzz_iso9660: small images made by xorriso (ISO level 1 and 2, one with
Joliet and Rock Ridge) holding the paths the target opens, a directory of several blocks and an
8-level path.

A seed is the target's input format: 8 header bytes (the last four the device length in 2048-byte
blocks), then the image's non-zero 2048-byte blocks as chunks (32-bit offset, 16-bit length,
bytes). usage: make_seeds.py SEED_DIR
"""
import os
import struct
import subprocess
import sys
import tempfile

BLOCK = 2048


def content(size, seed):
    return bytes((i * 7 + i // 2048 + seed) & 0xFF for i in range(size))


def tree(root):
    files = {
        "pelora/system32/ntoskrnl.exe": 9000,
        "pelora/system32/hal.dll": 3000,
        "pelora/system32/config/system": 2048,
        "pelora/system32/drivers/disk.sys": 100,
        "a/b/c/d/e/f/g/h/deep.txt": 50,
        "one.bin": 2048,
        "empty.bin": 0,
    }
    # 60 records: a directory of two blocks; the files are empty, so the seeds stay small.
    files.update({"many/f%03d.bin" % i: 0 if i % 20 else 10 for i in range(60)})
    for n, (name, size) in enumerate(sorted(files.items())):
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content(size, n))


def seed_of(image, op_seed):
    data = open(image, "rb").read()
    out = bytearray(struct.pack("<BBHI", 0, 0, op_seed, len(data) // BLOCK))
    for at in range(0, len(data), BLOCK):
        block = data[at:at + BLOCK]
        if any(block):
            out += struct.pack("<IH", at, len(block)) + block
    return bytes(out)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        root = os.path.join(work, "tree")
        tree(root)
        variants = {"level1": ["-iso-level", "1"], "level2": ["-iso-level", "2"],
                    "joliet_rockridge": ["-iso-level", "2", "-J", "-R"]}
        for n, (name, options) in enumerate(variants.items()):
            image = os.path.join(work, name + ".iso")
            subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", *options, "-o", image, root],
                           check=True, capture_output=True)
            with open(os.path.join(out, name), "wb") as f:
                f.write(seed_of(image, 7 + n))


if __name__ == "__main__":
    main()
