#!/usr/bin/env python3
"""Writes registry hive files (and their logs) for tests, from a small description.

    from hive_writer import write_hive, write_log
    write_hive("SYSTEM", {"root": {"keys": {"select": {"values": {"Default": 1}}}}})

Command line:  hive_writer.py OUT DESCRIPTION_FILE [LAYOUT_FILE]
               hive_writer.py --log OUT HIVE_FILE [PAGE ...]
(DESCRIPTION_FILE holds the description as a Python literal; LAYOUT_FILE receives the cells.)

The description is a dict:

    "root":      the root key (below); its "name" defaults to "ROOT"
    "minor":     minor version of the base block (default 5; 3 stores large data in one cell)
    "sequence":  (sequence 1, sequence 2), default (1, 1)
    "list":      kind of subkey list: "lh" (default), "lf" or "li"
    "leaf_max":  a key with more subkeys than this gets an "ri" over leaves of at most this
                 many entries (default: never)
    "wide_names": True stores every name as UTF-16 (default: one byte per character when the
                 name is Latin-1)
    "file_name": name in the base block (default "SYSTEM")

A key is a dict, every field optional:

    "keys":      {name: key, ...}  subkeys (written sorted, case-insensitively, as hives need);
                 a name "a\\b\\c" stands for the keys a, a\\b and a\\b\\c
    "values":    {name: value, ...} in this order; "" is the default value
    "list", "leaf_max", "wide_names": as above, for this key's subkey list / names
    "class":     class text

A value is
    str          REG_SZ (1), written as UTF-16 with a terminating zero
    int          REG_DWORD (4)
    [str, ...]   REG_MULTI_SZ (7), each string zero-terminated, then one more zero
    bytes        REG_BINARY (3)
    (type, data) or (type, data, options): type a number or one of "none", "sz", "expand_sz",
                 "binary", "dword", "multi_sz", "qword"; data a str (sz, expand_sz), a list
                 (multi_sz), an int (dword, qword), bytes (any type, taken as they are) or
                 ("pattern", N): N bytes (i * 7 + 3) & 0xFF, for large data.
                 options: {"big": "db" | "cell"}: how data longer than 16344 bytes is stored
                 (default "db", the segmented form, in hives of minor version 4 and above;
                 always one cell below). Data of at most 4 bytes lies in the value itself.

Every key refers to one shared security record. Cells are packed into 4096-byte bins (a larger cell gets a bin of its own size); the rest of a
bin is one free cell. The base block's checksum is computed.

build_hive(description) returns (bytes, layout): layout maps each key path ("" for the root,
"select", "ControlSet001\\Services\\A") to a dict of cell indexes: "key", "subkeys" (the list),
"leaves" (of an ri), "values" (the value list), "value:NAME" and "data:NAME".
write_layout writes it as lines "path<TAB>field<TAB>cell" (cell in decimal).

write_log(path, hive, dirty_pages) writes a log file for the hive's bytes: the hive's base
block (512 bytes, file type log), at 512 "DIRT" and one byte per hive page (0xFF for the pages
in dirty_pages), and from 1536 those pages' bytes in page order.
"""
import ast
import struct
import sys

TYPES = {"none": 0, "sz": 1, "expand_sz": 2, "binary": 3, "dword": 4, "multi_sz": 7, "qword": 11}
BIG_DATA = 16344
BIN = 4096


def upcase(c):
    o = ord(c)
    if 0x61 <= o <= 0x7A or (0xE0 <= o <= 0xFE and o != 0xF7):
        return o - 0x20
    if o == 0xFF:
        return 0x178
    return o


def sort_key(name):
    return [upcase(c) for c in name]


def lh_hash(name):
    h = 0
    for c in name:
        h = (h * 37 + upcase(c)) & 0xFFFFFFFF
    return h


def expand_paths(keys):
    """Subkeys given by path ("a\\b") become nested keys, merged with those given directly."""
    out = {}
    for name, key in keys.items():
        parts = name.split("\\")
        target = out
        for part in parts[:-1]:
            # Copies on the way down, so that the caller's description stays as it was.
            parent = dict(target.get(part, {}))
            parent["keys"] = dict(parent.get("keys", {}))
            target[part] = parent
            target = parent["keys"]
        if parts[-1] in target:
            merged = dict(target[parts[-1]])
            merged.update({k: v for k, v in key.items() if k != "keys"})
            merged["keys"] = dict(merged.get("keys", {}), **key.get("keys", {}))
            key = merged
        target[parts[-1]] = key
    return out


def encode_name(name, wide):
    if not wide and all(ord(c) < 256 for c in name):
        return name.encode("latin-1"), True
    return name.encode("utf-16-le"), False


def encode_value(value):
    """(type, data bytes, options) of a value of the description."""
    options = {}
    if isinstance(value, tuple):
        kind, data = value[0], value[1]
        if len(value) > 2:
            options = value[2]
        kind = TYPES[kind] if isinstance(kind, str) else kind
    elif isinstance(value, bool):
        raise ValueError("use an int for a DWORD")
    elif isinstance(value, int):
        kind, data = 4, value
    elif isinstance(value, str):
        kind, data = 1, value
    elif isinstance(value, list):
        kind, data = 7, value
    elif isinstance(value, (bytes, bytearray)):
        kind, data = 3, bytes(value)
    else:
        raise ValueError(f"unknown value {value!r}")
    if isinstance(data, tuple) and data[0] == "pattern":
        raw = bytes((i * 7 + 3) & 0xFF for i in range(data[1]))
    elif isinstance(data, (bytes, bytearray)):
        raw = bytes(data)
    elif isinstance(data, str):
        raw = (data + "\0").encode("utf-16-le")
    elif isinstance(data, list):
        raw = "".join(s + "\0" for s in data).encode("utf-16-le") + b"\0\0"
    elif isinstance(data, int):
        raw = struct.pack("<Q" if kind == 11 else "<I", data)
    else:
        raise ValueError(f"unknown data {data!r}")
    return kind, raw, options


class Writer:
    def __init__(self):
        self.cells = []  # [data bytes or None, render function]

    def new(self, size):
        self.cells.append([size, None])
        return len(self.cells) - 1

    def layout(self):
        """Offsets of every cell, packed into bins."""
        offsets, bins = [], []
        bin_start, used = 0, 32
        bin_size = BIN
        for size, _ in self.cells:
            total = (size + 4 + 7) & ~7
            if used + total > bin_size:
                bins.append((bin_start, bin_size, used))
                bin_start += bin_size
                bin_size = max(BIN, (32 + total + BIN - 1) // BIN * BIN)
                used = 32
            offsets.append(bin_start + used)
            used += total
        bins.append((bin_start, bin_size, used))
        return offsets, bins


def build_hive(description):
    minor = description.get("minor", 5)
    w = Writer()
    layout = {}
    renders = []
    key_count = [0]
    # One security record shared by every key, as editors of hives expect to find one.
    descriptor = struct.pack("<BBHIIII", 1, 0, 0x8004, 0, 0, 0, 0)
    security = w.new(20 + len(descriptor))
    renders.append((security, lambda o: b"sk\0\0" + struct.pack(
        "<IIII", o[security], o[security], key_count[0], len(descriptor)) + descriptor))

    def add_key(key, name, path, parent, inherited):
        settings = dict(inherited)
        for field in ("list", "leaf_max", "wide_names"):
            if field in key:
                settings[field] = key[field]
        name_bytes, compressed = encode_name(name, settings["wide_names"])
        cell = w.new(76 + len(name_bytes))
        key_count[0] += 1
        info = layout.setdefault(path, {})
        info["key"] = cell
        values = list(key.get("values", {}).items())
        value_cells = []
        for value_name, value in values:
            kind, raw, options = encode_value(value)
            vname, vcompressed = encode_name(value_name, settings["wide_names"])
            vcell = w.new(20 + len(vname))
            info["value:" + value_name] = vcell
            data_cell = None
            if len(raw) > 4:
                big = options.get("big", "db" if minor >= 4 else "cell")
                if len(raw) > BIG_DATA and minor >= 4 and big == "db":
                    pieces = [raw[i:i + BIG_DATA] for i in range(0, len(raw), BIG_DATA)]
                    data_cell = w.new(8)
                    seg_list = w.new(4 * len(pieces))
                    segs = [w.new(len(p)) for p in pieces]
                    renders.append((data_cell, lambda o, n=len(pieces), s=seg_list:
                                    b"db" + struct.pack("<HI", n, o[s])))
                    renders.append((seg_list, lambda o, s=segs:
                                    b"".join(struct.pack("<I", o[x]) for x in s)))
                    for seg, piece in zip(segs, pieces):
                        renders.append((seg, lambda o, p=piece: p))
                else:
                    data_cell = w.new(len(raw))
                    renders.append((data_cell, lambda o, r=raw: r))
                info["data:" + value_name] = data_cell

            def render_value(o, vname=vname, vcompressed=vcompressed, kind=kind, raw=raw,
                             data_cell=data_cell):
                if data_cell is None:
                    length = len(raw) | 0x80000000
                    data = raw.ljust(4, b"\0")
                else:
                    length = len(raw)
                    data = struct.pack("<I", o[data_cell])
                return (b"vk" + struct.pack("<HI", len(vname), length) + data +
                        struct.pack("<IHH", kind, 1 if vcompressed else 0, 0) + vname)
            renders.append((vcell, render_value))
            value_cells.append(vcell)
        value_list = None
        if value_cells:
            value_list = w.new(4 * len(value_cells))
            info["values"] = value_list
            renders.append((value_list, lambda o, v=value_cells:
                            b"".join(struct.pack("<I", o[x]) for x in v)))
        class_cell = None
        class_bytes = b""
        if "class" in key:
            class_bytes = key["class"].encode("utf-16-le")
            class_cell = w.new(len(class_bytes))
            renders.append((class_cell, lambda o, c=class_bytes: c))

        children = sorted(expand_paths(key.get("keys", {})).items(),
                          key=lambda item: sort_key(item[0]))
        child_cells = []
        for child_name, child in children:
            child_path = child_name if not path else path + "\\" + child_name
            child_cells.append((add_key(child, child_name, child_path, cell, settings),
                                child_name))
        list_cell = None
        if child_cells:
            kind = settings["list"]
            leaf_max = settings["leaf_max"]

            def leaf(entries):
                if kind == "li":
                    size = 4 + 4 * len(entries)
                else:
                    size = 4 + 8 * len(entries)
                c = w.new(size - 0)

                def render_leaf(o, entries=entries):
                    out = kind.encode() + struct.pack("<H", len(entries))
                    for child_cell, child_name in entries:
                        out += struct.pack("<I", o[child_cell])
                        if kind == "lh":
                            out += struct.pack("<I", lh_hash(child_name))
                        elif kind == "lf":
                            out += (child_name.encode("latin-1", "replace") + b"\0" * 4)[:4]
                    return out
                renders.append((c, render_leaf))
                return c
            if leaf_max and len(child_cells) > leaf_max:
                leaves = [leaf(child_cells[i:i + leaf_max])
                          for i in range(0, len(child_cells), leaf_max)]
                list_cell = w.new(4 + 4 * len(leaves))
                info["leaves"] = leaves
                renders.append((list_cell, lambda o, ls=leaves: b"ri" + struct.pack("<H", len(ls)) +
                                b"".join(struct.pack("<I", o[x]) for x in ls)))
            else:
                list_cell = leaf(child_cells)
            info["subkeys"] = list_cell

        def render_key(o, name_bytes=name_bytes, compressed=compressed, parent=parent,
                       count=len(child_cells), list_cell=list_cell, nvalues=len(value_cells),
                       value_list=value_list, class_cell=class_cell, class_len=len(class_bytes),
                       root=parent is None):
            flags = (0x20 if compressed else 0) | (0x0C if root else 0)
            nil = 0xFFFFFFFF
            out = b"nk" + struct.pack("<H", flags) + b"\0" * 8 + b"\0" * 4
            out += struct.pack("<I", nil if parent is None else o[parent])
            out += struct.pack("<II", count, 0)
            out += struct.pack("<II", nil if list_cell is None else o[list_cell], nil)
            out += struct.pack("<II", nvalues, nil if value_list is None else o[value_list])
            out += struct.pack("<I", o[security])
            out += struct.pack("<I", nil if class_cell is None else o[class_cell])
            out += b"\0" * 20
            out += struct.pack("<HH", len(name_bytes), class_len)
            return out + name_bytes
        renders.append((cell, render_key))
        return cell

    settings = {"list": description.get("list", "lh"),
                "leaf_max": description.get("leaf_max"),
                "wide_names": description.get("wide_names", False)}
    root = description.get("root", {})
    root_cell = add_key(root, root.get("name", "ROOT"), "", None, settings)

    offsets, bins = w.layout()
    length = bins[-1][0] + bins[-1][1]
    data = bytearray(length)
    for start, size, used in bins:
        data[start:start + 32] = (b"hbin" + struct.pack("<II", start, size) + b"\0" * 20)
        if used < size:
            data[start + used:start + used + 4] = struct.pack("<i", size - used)
    for cell, render in renders:
        body = render(offsets)
        size = w.cells[cell][0]
        assert len(body) == size, (cell, len(body), size)
        at = offsets[cell]
        total = (size + 4 + 7) & ~7
        data[at:at + 4] = struct.pack("<i", -total)
        data[at + 4:at + 4 + size] = body

    seq1, seq2 = description.get("sequence", (1, 1))
    base = bytearray(BIN)
    base[0:4] = b"regf"
    struct.pack_into("<IIQIIIIIII", base, 4, seq1, seq2, 0, 1, minor, 0, 1, offsets[root_cell],
                     length, 1)
    name = description.get("file_name", "SYSTEM").encode("utf-16-le")[:64]
    base[48:48 + len(name)] = name
    set_checksum(base)
    layout_cells = {path: {k: (v if k == "leaves" else offsets[v]) for k, v in info.items()}
                    for path, info in layout.items()}
    for info in layout_cells.values():
        if "leaves" in info:
            info["leaves"] = [offsets[x] for x in info["leaves"]]
    return bytes(base) + bytes(data), layout_cells


def checksum(base):
    x = 0
    for i in range(127):
        x ^= struct.unpack_from("<I", base, 4 * i)[0]
    return 0xFFFFFFFE if x == 0xFFFFFFFF else 1 if x == 0 else x


def set_checksum(base):
    struct.pack_into("<I", base, 508, checksum(base))


def write_hive(path, description, layout_path=None):
    data, layout = build_hive(description)
    with open(path, "wb") as f:
        f.write(data)
    if layout_path:
        write_layout(layout_path, layout)
    return layout


def write_layout(path, layout):
    with open(path, "w", encoding="utf-8") as f:
        for key_path, info in layout.items():
            for field, cell in info.items():
                cells = cell if isinstance(cell, list) else [cell]
                for i, c in enumerate(cells):
                    suffix = f"{i}" if isinstance(cell, list) else ""
                    f.write(f"{key_path}\t{field}{suffix}\t{c}\n")


def write_log(path, hive, dirty_pages):
    """A log of the hive's bytes holding the given pages (numbers from 0, after the base
    block)."""
    base = bytearray(hive[:512])
    struct.pack_into("<I", base, 28, 1)
    set_checksum(base)
    length = struct.unpack_from("<I", hive, 40)[0]
    pages = length // BIN
    if pages > 1020:
        raise ValueError("the dirty page record holds at most 1020 pages")
    vector = bytearray(b"DIRT" + bytes(1020))
    for m in dirty_pages:
        vector[4 + m] = 0xFF
    body = b"".join(hive[BIN + m * BIN:BIN + (m + 1) * BIN] for m in sorted(dirty_pages))
    with open(path, "wb") as f:
        f.write(bytes(base) + bytes(vector) + body)


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "--log":
        with open(sys.argv[3], "rb") as f:
            write_log(sys.argv[2], f.read(), [int(p) for p in sys.argv[4:]])
        sys.exit(0)
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    with open(sys.argv[2], encoding="utf-8") as f:
        desc = ast.literal_eval(f.read())
    write_hive(sys.argv[1], desc, sys.argv[3] if len(sys.argv) == 4 else None)
