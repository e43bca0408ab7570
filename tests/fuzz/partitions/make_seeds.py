#!/usr/bin/env python3
"""Writes the seed images of the partitions fuzz target into SEED_DIR (usage: make_seeds.py
SEED_DIR); the fuzz smoke run calls it before every run.

Each seed is two parameter bytes (sector size choice, flags: bit 0 CD, bits 1-3 the factor
2^n by which the disk claims more sectors than the image holds) followed by a small disk image.
"""
import os
import struct
import sys

OUT = sys.argv[1] if __name__ == "__main__" else None
SIZE_CHOICE = {512: 0, 4096: 1, 2048: 2}
ESP = bytes.fromhex("28732ac11ff8d211ba4b00a0c93ec93b")
DATA = bytes.fromhex("a2a0d0ebe5b9334487c068b6b72699c7")


def entry(status, kind, start, count):
    return struct.pack("<B3sB3sII", status, b"\0\0\0", kind, b"\0\0\0", start, count)


def boot_record(entries, sector=512):
    body = bytearray(sector)
    body[440:444] = struct.pack("<I", 0x50454C4F)
    for i, e in enumerate(entries):
        body[446 + 16 * i:462 + 16 * i] = e
    body[510:512] = b"\x55\xaa"
    return bytes(body)


def image(sectors, sector=512):
    disk = bytearray(sector * (max(sectors) + 1))
    for index, content in sectors.items():
        disk[index * sector:index * sector + len(content)] = content
    return bytes(disk)


def gpt(sector):
    header = bytearray(92)
    header[0:8] = b"EFI PART"
    struct.pack_into("<IIIIQQQQ", header, 8, 0x00010000, 92, 0, 0, 1, 63, 34, 62)
    header[56:72] = bytes(range(16))
    struct.pack_into("<QIII", header, 72, 2, 4, 128, 0)
    entries = bytearray(4 * 128)
    for number, kind, first, last in ((1, ESP, 34, 40), (2, DATA, 41, 50), (4, DATA, 51, 60)):
        at = (number - 1) * 128
        entries[at:at + 16] = kind
        entries[at + 16:at + 32] = bytes([number]) * 16
        struct.pack_into("<QQ", entries, at + 32, first, last)
    protective = boot_record([entry(0, 0xEE, 1, 0xFFFFFFFF)], sector)
    return image({0: protective, 1: bytes(header), 2: bytes(entries)}, sector)


def seeds():
    chain = image({
        0: boot_record([entry(0x80, 0x0C, 1, 2), entry(0, 0, 0, 0), entry(0, 0x05, 4, 4),
                        entry(0, 0x07, 8, 2)]),
        4: boot_record([entry(0, 0x83, 1, 1), entry(0, 0x05, 2, 2)]),
        6: boot_record([entry(0, 0x06, 1, 1)]),
    })
    yield "mbr_extended_512", 512, 0, chain
    yield "mbr_loop_512", 512, 0, image({
        0: boot_record([entry(0x80, 0x0C, 1, 2), entry(0, 0x0F, 4, 4)]),
        4: boot_record([entry(0, 0x83, 1, 1), entry(0, 0x05, 0, 4)]),
    })
    yield "mbr_4096", 4096, 0, image({0: boot_record([entry(0x80, 0x0C, 256, 256)], 4096)}, 4096)
    yield "gpt_512", 512, 0, gpt(512)
    yield "gpt_4096", 4096, 0, gpt(4096)
    yield "xbox_512", 512, 0, image({3: b"BRFR"})
    yield "cd_2048", 2048, 1 | (4 << 1), image({1: b"CD001"}, 2048)


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, sector, flags, disk in seeds():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(bytes([SIZE_CHOICE[sector], flags]) + disk)


if __name__ == "__main__":
    main()
