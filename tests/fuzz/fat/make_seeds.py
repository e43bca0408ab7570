#!/usr/bin/env python3
"""Writes the seeds of fuzz_fat: FAT12/16/32 volumes made by mkfs.fat and filled by mtools
(long names, a deep path, a fragmented file, a directory of many entries), a FAT32 volume with
4096-byte sectors, one reading its second FAT, and a hand-built FATX volume.

A seed is the fuzzer's input format: 8 header bytes (the last four the device length in
sectors), then the volume's non-zero 512-byte blocks
as chunks (32-bit offset, 16-bit length, bytes). usage: make_seeds.py SEED_DIR
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

OUT = sys.argv[1]
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def run(*args):
    subprocess.run(args, check=True, env=ENV, stdout=subprocess.DEVNULL)


def pattern(size, seed):
    x = (seed * 2654435761 + 12345) & 0xFFFFFFFF
    out = bytearray(size)
    for i in range(size):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out[i] = x & 0xFF
    return bytes(out)


def seed_of(image, op_seed):
    data = open(image, "rb").read()
    out = bytearray(struct.pack("<BBHI", 0, 0, op_seed, len(data) // 512))
    block = 512
    at = 0
    while at < len(data):
        if not any(data[at:at + block]):
            at += block
            continue
        start = at
        while at < len(data) and any(data[at:at + block]) and at - start < 127 * block:
            at += block
        chunk = data[start:at]
        out += struct.pack("<IH", start, len(chunk)) + chunk
    return bytes(out)


def fill(image, work):
    """The files every FAT seed carries."""
    src = os.path.join(work, "src")
    shutil.rmtree(src, ignore_errors=True)
    os.makedirs(os.path.join(src, "many"))
    files = {
        "sarnvel.ini": b"[Loader]\r\nDefault=Pelora\r\nTimeout=5\r\n",
        "BOOTX64.EFI": pattern(1500, 1),
        "A very long file name.text": pattern(300, 2),
        "deep.bin": pattern(700, 3),
        "s1": pattern(1024, 4), "s2": pattern(1024, 5), "s3": pattern(1024, 6),
        "frag.bin": pattern(3000, 7),
    }
    for name, data in files.items():
        open(os.path.join(src, name), "wb").write(data)
    for i in range(12):
        open(os.path.join(src, "many", "entry %d.txt" % i), "wb").write(pattern(8, 100 + i))
    p = lambda name: os.path.join(src, name)
    run("mmd", "-i", image, "::EFI", "::EFI/BOOT", "::a", "::a/b", "::a/b/c", "::many", "::sub")
    run("mcopy", "-i", image, p("sarnvel.ini"), p("A very long file name.text"), "::")
    run("mcopy", "-i", image, p("BOOTX64.EFI"), "::EFI/BOOT/")
    run("mcopy", "-i", image, p("deep.bin"), "::a/b/c/")
    run("mcopy", "-i", image, p("s1"), p("s2"), p("s3"), "::")
    run("mdel", "-i", image, "::s1", "::s3")
    run("mcopy", "-i", image, p("frag.bin"), "::")
    many = [os.path.join(src, "many", n) for n in sorted(os.listdir(os.path.join(src, "many")))]
    run("mcopy", "-i", image, *many, "::many/")


def patch(image, offset, value, width):
    with open(image, "r+b") as f:
        f.seek(offset)
        f.write(value.to_bytes(width, "little"))


def fatx(path):
    """FATX16: 2048 sectors, 4 sectors per cluster; default.xbe in clusters 2, 3, 5; Media (4)
    holds Readme.TXT (6)."""
    spc, sectors = 4, 2048
    disk = bytearray(sectors * 512)
    disk[0:4] = b"FATX"
    struct.pack_into("<II", disk, 4, 0x12345678, spc)
    fat_length = ((sectors // spc) * 2 + 4095) // 4096 * 8
    for cluster, value in ((2, 3), (3, 5), (5, 0xFFFF), (4, 0xFFFF), (6, 0xFFFF)):
        struct.pack_into("<H", disk, 4096 + 2 * cluster, value)
    root = (8 + fat_length) * 512
    cluster_at = lambda n: root + spc * 512 * (n - 1)

    def entry(at, name, attributes, first, size):
        disk[at] = len(name)
        disk[at + 1] = attributes
        disk[at + 2:at + 2 + len(name)] = name
        struct.pack_into("<II", disk, at + 44, first, size)

    entry(root, b"default.xbe", 0x20, 2, 2 * 2048 + 100)
    entry(root + 64, b"Media", 0x10, 4, 0)
    disk[root + 128] = 0xFF
    entry(cluster_at(4), b"Readme.TXT", 0x20, 6, 50)
    disk[cluster_at(4) + 64] = 0xFF
    game = pattern(2 * 2048 + 100, 9)
    disk[cluster_at(2):cluster_at(2) + 4096] = game[:4096]
    disk[cluster_at(5):cluster_at(5) + 100] = game[4096:]
    disk[cluster_at(6):cluster_at(6) + 50] = pattern(50, 10)
    open(path, "wb").write(disk)


def main():
    os.makedirs(OUT, exist_ok=True)
    work = tempfile.mkdtemp()
    try:
        volumes = [
            ("fat12", ["-F", "12"], 360, None),
            ("fat16_4085", ["-a", "-F", "16", "-s", "1", "-R", "1", "-r", "512"], 2076, 4150),
            ("fat32_65525", ["-a", "-F", "32", "-s", "1", "-R", "33"], 33291, None),
            ("fat32_4096_sectors", ["-F", "32", "-S", "4096", "-s", "1"], 300000, None),
        ]
        for name, options, kib, total in volumes:
            image = os.path.join(work, name + ".img")
            run("mkfs.fat", "-C", *options, image, str(kib))
            if total:
                patch(image, 19, total, 2)
            fill(image, work)
            open(os.path.join(OUT, name), "wb").write(seed_of(image, 1))
        # The FAT32 volume again, reading its second FAT (mirroring off, FAT 1 active).
        image = os.path.join(work, "fat32_65525.img")
        patch(image, 40, 0x0081, 2)
        open(os.path.join(OUT, "fat32_second_fat"), "wb").write(seed_of(image, 2))
        image = os.path.join(work, "fatx16.img")
        fatx(image)
        open(os.path.join(OUT, "fatx16"), "wb").write(seed_of(image, 3))
    finally:
        shutil.rmtree(work)
    for name in sorted(os.listdir(OUT)):
        print(name, os.path.getsize(os.path.join(OUT, name)))


if __name__ == "__main__":
    main()
