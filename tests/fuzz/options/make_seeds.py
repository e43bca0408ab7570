#!/usr/bin/env python3
"""Writes the seeds of the fuzz_options fuzz target into SEED_DIR: inputs for the load option
helpers: two parameter bytes, a NUL-ended name, then the option text.

usage: make_seeds.py SEED_DIR
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from seed_dir import write_seeds  # noqa: E402

SEEDS = {
    'append.bin': (
    b'\xff\x00SOS\x00/FASTDETECT /SOS /RDPATH=pelora.iso'),
    'apply.bin': (
    b' \x1fx\x00/SAFEBOOT:NETWORK /SOS /NODEBUG'),
    'cut.bin': (
    b'\x08\x01KERNEL=\x00/KERNEL=ntkrnlmp.exe /HAL=halmp.dll'),
    'remove.bin': (
    b'@\x02SAFEBOOT:\x00/SAFEBOOT:NETWORK /SOS\t/safeboot:minimal/X'),
}


def main():
    write_seeds(SEEDS)


if __name__ == "__main__":
    main()
