#!/usr/bin/env python3
"""The hive fixture writer, checked by hivex and hivexregedit: every key and value of a few
descriptions reads back as described, for each kind of subkey list, with one-byte and UTF-16
names, inline, cell and segmented data, keys given by path; its logs have the layout the loader
replays."""
import os
import struct
import subprocess
import sys
import tempfile

import hivex

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from hive_writer import build_hive, encode_value, write_hive, write_log  # noqa: E402

TREE = {
    "values": {"": "default", "dw": 0x12345678, "multi": ["a", "", "bc"], "bin": b"\x01\x02",
               "qw": ("qword", 1 << 40), "exp": ("expand_sz", "%SystemRoot%"),
               "big": ("binary", ("pattern", 20000)), "raw": (0x20, b"xyz"),
               "Türkçe": "İstanbul"},
    "keys": {f"Key{i:03d}": {"values": {"n": i}, "keys": {"sub": {}} if i % 10 == 0 else {}}
             for i in range(40)},
}
TREE["keys"]["Çiçek"] = {"class": "sınıf"}
TREE["keys"]["日本"] = {}


def expected(key, path=""):
    """path -> {value name: (type, bytes)} of a description's key tree."""
    out = {path: {name: encode_value(v)[:2] for name, v in key.get("values", {}).items()}}
    for name, child in key.get("keys", {}).items():
        out.update(expected(child, name if not path else path + "\\" + name))
    return out


def read_back(path):
    h = hivex.Hivex(path)
    out = {}

    def walk(node, p):
        out[p] = {h.value_key(v): h.value_value(v) for v in h.node_values(node)}
        for child in h.node_children(node):
            n = h.node_name(child)
            walk(child, n if not p else p + "\\" + n)
    walk(h.root(), "")
    return out


failures = []
with tempfile.TemporaryDirectory() as tmp:
    for options in ({"list": "lh"}, {"list": "lf"}, {"list": "li", "wide_names": True},
                    {"list": "lh", "leaf_max": 7}, {"list": "lf", "minor": 3, "leaf_max": 16}):
        desc = dict(options, root=TREE)
        path = os.path.join(tmp, "t.hiv")
        write_hive(path, desc)
        got, want = read_back(path), expected(TREE)
        if got != want:
            failures.append(f"{options}: hivex reads {len(got)} keys, differing in "
                            f"{sorted(k for k in want if got.get(k) != want[k])[:5]}")
        export = subprocess.run(["hivexregedit", "--export", path, "\\"], check=True,
                                capture_output=True).stdout.decode("utf-8", "replace")
        if '"dw"=dword:12345678' not in export or "[\\Key039]" not in export:
            failures.append(f"{options}: hivexregedit export lacks the values")
        data, layout = build_hive(desc)
        big = layout[""]["data:big"]
        signature = data[4096 + big + 4:4096 + big + 6]
        if signature != (b"db" if desc.get("minor", 5) >= 4 else b"\x03\x0a"):
            failures.append(f"{options}: big data stored as {signature!r}")

    # Keys given by path are nested keys, merged with those given directly.
    path = os.path.join(tmp, "p.hiv")
    write_hive(path, {"root": {"keys": {"a\\b\\c": {"values": {"x": 1}}, "a": {"values": {"y": 2}},
                                        "a\\d": {}}}})
    if read_back(path) != {"": {}, "a": {"y": (4, b"\x02\0\0\0")}, "a\\b": {},
                           "a\\b\\c": {"x": (4, b"\x01\0\0\0")}, "a\\d": {}}:
        failures.append(f"keys by path: {read_back(path)}")

    # A log: base block of file type 1 with a good checksum, DIRT, the pages in order.
    path = os.path.join(tmp, "l.hiv")
    write_hive(path, {"root": TREE})
    hive = open(path, "rb").read()
    write_log(path + ".log", hive, [1, 0])
    log = open(path + ".log", "rb").read()
    words = struct.unpack_from("<127I", log)
    x = 0
    for w in words:
        x ^= w
    if struct.unpack_from("<I", log, 28)[0] != 1 or struct.unpack_from("<I", log, 508)[0] != x:
        failures.append("log base block")
    if log[512:516] != b"DIRT" or log[516:519] != b"\xff\xff\x00" or len(log) != 1536 + 8192:
        failures.append("log dirty record")
    if log[1536:1536 + 8192] != hive[4096:4096 + 8192]:
        failures.append("log pages")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
