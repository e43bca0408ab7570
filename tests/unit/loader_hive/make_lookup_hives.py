#!/usr/bin/env python3
"""Hives for the lookup tests and what hivex reads in them.

usage: make_lookup_hives.py OUT_DIR
Writes, for each hive NAME: NAME.hiv and NAME.expect, the listing hivex (a reader nobody here
wrote) gives of it: lines "K<TAB>path" for every key and "V<TAB>path<TAB>name<TAB>type<TAB>hex"
for every value; values the loader reads as one cell although they are stored in pieces are
listed as "B<TAB>path<TAB>name". Hives:
  lh_ri     some 3000 keys in "lh" lists, the larger ones split into "ri" of leaves
  lf, li    the same key set in "lf" / "li" lists, wide names in li
  minor3    minor version 3: large data in one cell
  merged    a small hive edited by hivexregedit --merge from a .reg file
"""
import os
import subprocess
import sys

import hivex

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from hive_writer import write_hive  # noqa: E402

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)


def services(count):
    keys = {}
    for i in range(count):
        name = f"Svc{i:04d}" if i % 7 else f"drv_{i:04d}"
        values = {"Start": i % 5, "Type": 1, "ImagePath": f"System32\\Drivers\\{name}.sys"}
        if i % 3 == 0:
            values["Group"] = ["Boot Bus Extender", "SCSI miniport", "Filter"][i % 3 - 0]
        if i % 11 == 0:
            values["Blob"] = bytes(range(i % 40))
        keys[name] = {"values": values, "keys": {"Enum": {"values": {"Count": i}}}
                      if i % 13 == 0 else {}}
    return keys


def tree(big):
    root = {"keys": {
        "select": {"values": {"Default": 1, "Current": 1, "LastKnownGood": 2}},
        "ControlSet001": {"keys": {
            "Services": {"keys": services(2800)},
            "Control": {"keys": {
                "NLS": {"keys": {"CodePage": {"values": {"ACP": "1252", "OEMCP": "437",
                                                         "1252": "c_1252.nls", "437": "c_437.nls"}},
                                 "Language": {"values": {"Default": "0409",
                                                         "0409": "l_intl.nls"}}}},
                "ServiceGroupOrder": {"values": {"List": ["Boot Bus Extender", "SCSI miniport"]}},
            }},
        }},
        "MixedCase": {"keys": {"Alpha": {}, "beta": {}, "Gamma": {}, "delta": {}, "ÉCOLE": {},
                               "école2": {}}},
    }, "values": {"": "default value", "Empty": ("sz", b""), "Multi": ["one", "two", ""],
                  "Q": ("qword", 0x1122334455667788), "Odd": ("binary", b"\x01\x02\x03"),
                  "T11": (11, b"\x00" * 8), "Big": ("binary", ("pattern", big)),
                  "Huge": ("binary", ("pattern", 40000))}}
    return root


def dump(hive_path, minor):
    h = hivex.Hivex(hive_path)
    lines = []

    def walk(node, path):
        lines.append(f"K\t{path}")
        for v in h.node_values(node):
            name = h.value_key(v)
            kind, data = h.value_value(v)
            if len(data) > 16344 and minor >= 4:
                lines.append(f"B\t{path}\t{name}")
            else:
                lines.append(f"V\t{path}\t{name}\t{kind}\t{data.hex()}")
        for child in h.node_children(node):
            name = h.node_name(child)
            walk(child, name if not path else path + "\\" + name)
    walk(h.root(), "")
    return lines


def make(name, description):
    path = os.path.join(OUT, name + ".hiv")
    write_hive(path, description)
    finish(name, path, description.get("minor", 5))


def finish(name, path, minor):
    with open(os.path.join(OUT, name + ".expect"), "w", encoding="utf-8") as f:
        f.write("\n".join(dump(path, minor)) + "\n")


make("lh_ri", {"root": tree(20000), "list": "lh", "leaf_max": 300})
make("lf", {"root": tree(100), "list": "lf"})
make("li", {"root": tree(100), "list": "li", "wide_names": True, "leaf_max": 500})
make("minor3", {"root": tree(30000), "minor": 3, "list": "lf", "leaf_max": 1000})

# A release engineer's edit: a .reg file merged into a hive with hivexregedit.
merged = os.path.join(OUT, "merged.hiv")
write_hive(merged, {"root": {"keys": {"select": {"values": {"Default": 1}},
                                      "ControlSet001": {"keys": {"Services": {}}}}}})
reg = os.path.join(OUT, "merged.reg")
with open(reg, "w", encoding="utf-8") as f:
    f.write("Windows Registry Editor Version 5.00\n\n")
    for i in range(60):
        f.write(f"[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\pelora{i:02d}]\n")
        f.write(f"\"Start\"=dword:{i % 4:08x}\n\"Group\"=\"Boot Bus Extender\"\n")
        f.write(f"\"ImagePath\"=\"system32\\\\drivers\\\\pelora{i:02d}.sys\"\n")
        f.write("\"Tag\"=dword:00000002\n\"Data\"=hex:01,02,03,04,05,06,07,08,09\n\n")
    f.write("[HKEY_LOCAL_MACHINE\\SYSTEM\\select]\n\"Current\"=dword:00000001\n\n")
subprocess.run(["hivexregedit", "--merge", "--prefix", "HKEY_LOCAL_MACHINE\\SYSTEM", merged, reg],
               check=True)
finish("merged", merged, 5)
