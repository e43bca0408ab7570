#!/usr/bin/env python3
"""Writes the seeds of fuzz_hive: small SYSTEM hives with a control set, NLS names and boot
drivers in each kind of subkey list (lh, lf, li, ri), wide names, minor version 3, large data,
and one log file.  usage: make_seeds.py SEED_DIR
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from hive_writer import build_hive, write_log  # noqa: E402

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)

SERVICES = {
    "atapi": {"values": {"Start": 0, "Group": "SCSI miniport", "Tag": 2, "ErrorControl": 1}},
    "pci": {"values": {"Start": 0, "Group": "Boot Bus Extender", "Tag": 1}},
    "cdfs": {"values": {"Start": 4, "ImagePath": "System32\\Drivers\\cdfs.sys"}},
    "disk": {"values": {"Start": 0, "Group": "Unlisted", "Tag": 7}},
    "ramdisk": {"values": {"Start": 0, "ImagePath": ("expand_sz", "%SystemRoot%\\rd.sys")}},
    "Beep": {"values": {"Start": 1}},
}
SYSTEM = {"keys": {
    "select": {"values": {"Current": 1, "Default": 1}},
    "ControlSet001\\Services": {"keys": SERVICES},
    "ControlSet001\\Control\\GroupOrderList": {"values": {
        "SCSI miniport": b"\x02\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00",
        "Boot Bus Extender": b"\x01\x00\x00\x00\x01\x00\x00\x00"}},
    "ControlSet001\\Control\\ServiceGroupOrder": {"values": {
        "List": ["Boot Bus Extender", "SCSI miniport"]}},
    "ControlSet001\\Control\\NLS\\CodePage": {"values": {"ACP": "1252", "OEMCP": "437",
                                                        "1252": "c_1252.nls"}},
    "ControlSet001\\Control\\NLS\\Language": {"values": {"Default": "0409",
                                                        "0409": "l_intl.nls"}},
    "ControlSet001\\Control\\BiosInfo": {"values": {"InfName": "biosinfo.inf"}},
}}

variants = {
    "lh": {"root": SYSTEM},
    "lf_minor3": {"root": SYSTEM, "list": "lf", "minor": 3},
    "li_wide": {"root": SYSTEM, "list": "li", "wide_names": True},
    "ri": {"root": SYSTEM, "leaf_max": 2},
    "big": {"root": dict(SYSTEM, values={"Big": ("binary", ("pattern", 17000))}), "minor": 3},
}
for name, description in variants.items():
    data, _ = build_hive(description)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
lh, _ = build_hive(variants["lh"])
write_log(os.path.join(OUT, "log"), lh, [0, 1])
