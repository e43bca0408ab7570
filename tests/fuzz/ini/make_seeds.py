#!/usr/bin/env python3
"""Writes the seeds of the fuzz_ini fuzz target into SEED_DIR: inputs for the configuration parser:
the default file of the preparer, legacy forms, long lines and spaces.

usage: make_seeds.py SEED_DIR
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from seed_dir import write_seeds  # noqa: E402

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../.."))


def default_file():
    """The preparer's default sarnvel.ini, as the loader reads it from a stick."""
    with open(os.path.join(SOURCE, "preparer", "resources", "sarnvel.ini"), "rb") as f:
        return f.read()


SEEDS = {
    'legacy.ini': (
    b'Orphan=1\n' + b'; comment\n' + b'\t; indented comment\n' + b'[Boot Loader]\n' +
        b'TimeOut=-1\n' + b'MessageBox=Satir 1\\nSatir 2\n' + b'[Operating Systems]\n' +
        b'A="Title = with = signs"\n' + b'[A]\n' + b'BootType=EfiApp\n' + b'EfiPath=\\EFI\\x.efi'),
    'long_lines.ini': (
    b'[S]\r\r\n' + b'Long=' + b'x' * 5000 + b'\n' + b'[' + b'y' * 300 + b'\n' + b'=\n' + b'[]\n' +
        b'\x00[Z]=\n'),
    'spaces.ini': (
    b'[SARNVEL]\n' + b'DefaultOS=LiveImg_USB \n' + b'TimeOut = 5\n' + b'[ Display ]\n' +
        b'MinimalUI=No\n' + b'[Display]\n' + b'TimeText=Bekle %d sn\n' + b'MenuColor=LightBlue\n'),
}


def main():
    seeds = dict(SEEDS)
    seeds["default.ini"] = default_file()
    write_seeds(seeds)


if __name__ == "__main__":
    main()
