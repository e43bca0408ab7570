#!/usr/bin/env python3
"""Builds the loader's 8x16 code page 437 font from a Linux console font.

Reads a PSF (version 1 or 2) console font that carries a Unicode table, picks for every
code page 437 code 0x00-0xFF the glyph of its Unicode character, draws the few glyphs the
source font lacks, and writes:

  OUT_INC  the table as C initialiser text (4096 numbers, 16 a glyph, most significant bit =
           leftmost pixel), included by the loader's video layer between braces;
  OUT_BIN  the same 4096 bytes raw, for the screen decoder of the end-to-end tests.

Outputs are rewritten only when their content changes, so nothing downstream rebuilds.

Usage: gen_font.py SOURCE.psf[.gz] OUT_INC OUT_BIN
"""

import gzip
import os
import struct
import sys

HEIGHT = 16

# The PC glyphs of the control codes, which Python's cp437 codec leaves as controls.
LOW_GLYPHS = (
    " \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c"
    "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc"
)

# Other Unicode characters that show the same shape, tried when the first is missing.
ALTERNATIVES = {
    "\u25ba": ["\u25b6"],  # 0x10: right-pointing pointer / triangle
    "\u25c4": ["\u25c0"],  # 0x11: left-pointing pointer / triangle
    "\u00a0": [" "],       # 0xFF: no-break space
}


def cp437_char(code):
    if code < 0x20:
        return LOW_GLYPHS[code]
    if code == 0x7F:
        return "\u2302"
    return bytes([code]).decode("cp437")


def load_psf(path):
    """Returns (glyphs, unicode -> glyph index) of an 8-pixel-wide PSF font."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    mapping = {}
    if data[:2] == b"\x36\x04":  # PSF1
        mode, height = data[2], data[3]
        count = 512 if mode & 1 else 256
        width, size, pos = 8, height, 4
        glyphs = [data[pos + i * size:pos + (i + 1) * size] for i in range(count)]
        pos += count * size
        if mode & 2:
            for index in range(count):
                while True:
                    (value,) = struct.unpack_from("<H", data, pos)
                    pos += 2
                    if value == 0xFFFF:
                        break
                    if value != 0xFFFE:  # 0xFFFE starts combining sequences: single ones only
                        mapping.setdefault(chr(value), index)
    elif data[:4] == b"\x72\xb5\x4a\x86":  # PSF2
        _, _, header, flags, count, size, height, width = struct.unpack_from("<8I", data)
        glyphs = [data[header + i * size:header + (i + 1) * size] for i in range(count)]
        table = data[header + count * size:]
        index, i = 0, 0
        while flags & 1 and i < len(table) and index < count:
            byte = table[i]
            if byte == 0xFF:
                index += 1
                i += 1
            elif byte == 0xFE:
                while table[i] != 0xFF:
                    i += 1
            else:
                length = 1 if byte < 0x80 else 2 if byte < 0xE0 else 3 if byte < 0xF0 else 4
                mapping.setdefault(table[i:i + length].decode("utf-8"), index)
                i += length
    else:
        sys.exit(f"{path}: not a PSF font")
    if width != 8 or height != HEIGHT:
        sys.exit(f"{path}: {width}x{height} font, 8x16 needed")
    if not mapping:
        sys.exit(f"{path}: the font has no Unicode table")
    return glyphs, mapping


def rows(picture):
    """Glyph rows drawn as strings of 8 characters, '#' for a set pixel."""
    assert all(len(r) == 8 for r in picture)
    return bytes(int(r.replace("#", "1").replace(".", "0"), 2) for r in picture)


def mirror(byte):
    return int(f"{byte:08b}"[::-1], 2)


def accent_swapped(glyph, accent_rows):
    """The glyph with its accent (the given top rows) mirrored: acute becomes grave."""
    return bytes(mirror(b) if i < accent_rows else b for i, b in enumerate(glyph))


RING = ["........", "..###...", ".##.##..", "..###...", "........"]


def draw_missing(code, by_char):
    """Glyphs that the source font lacks, drawn from its own letters in its own style."""
    if code == 0x8D:  # i grave: i acute with the accent turned
        return accent_swapped(by_char("\u00ed"), 4)
    if code == 0x95:  # o grave: o acute with the accent turned
        return accent_swapped(by_char("\u00f3"), 4)
    if code == 0x86:  # a ring: the ring over the body of a
        body = by_char("a")
        return rows(RING) + body[5:]
    if code == 0x8F:  # A ring: the ring over the body of A with diaeresis (set one row lower)
        body = by_char("\u00c4")
        return rows(RING[1:4]) + body[3:]
    return None


def build(source):
    glyphs, mapping = load_psf(source)

    def by_char(ch):
        return bytes(glyphs[mapping[ch]])

    table, drawn = [], []
    for code in range(256):
        if code == 0:
            table.append(bytes(HEIGHT))
            continue
        ch = cp437_char(code)
        candidates = [ch] + ALTERNATIVES.get(ch, [])
        found = next((c for c in candidates if c in mapping), None)
        if found is not None:
            table.append(bytes(by_char(found)))
            continue
        glyph = draw_missing(code, by_char)
        if glyph is None or len(glyph) != HEIGHT:
            sys.exit(f"{source}: no glyph for code 0x{code:02X} (U+{ord(ch):04X})")
        table.append(glyph)
        drawn.append(code)
    return b"".join(table), drawn


def write_if_changed(path, data):
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.replace(path + ".tmp", path)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source, out_inc, out_bin = sys.argv[1:]
    font, drawn = build(source)
    drawn_text = ", ".join(f"0x{c:02X}" for c in drawn) or "none"
    lines = [
        "// Generated by tools/font/gen_font.py: do not edit.",
        "// 8x16 code page 437 font, 256 glyphs of 16 rows, most significant bit = leftmost pixel.",
        f"// Source: {os.path.basename(source)} of the Debian package console-setup-linux",
        "// (VGA16 glyphs from u_vga16.bdf, Copyright (c) 2000, 2001 Dmitry Bolkhovityanov,",
        "// MIT-style permission notice; the package declares its console fonts public domain).",
        f"// Glyphs drawn by the generator: {drawn_text}. See tools/font/README.md.",
    ]
    for code in range(256):
        glyph = font[code * HEIGHT:(code + 1) * HEIGHT]
        lines.append(", ".join(f"0x{b:02X}" for b in glyph) + f",  // 0x{code:02X}")
    write_if_changed(out_inc, ("\n".join(lines) + "\n").encode("ascii"))
    write_if_changed(out_bin, font)


if __name__ == "__main__":
    main()
