"""Decode the loader's text screen from a framebuffer picture.

The loader draws every character cell as an 8x16 glyph of its built-in font
with one foreground and one background colour from a fixed 16-colour
palette, cell (col, row) at pixel (col * 8, row * 16).  Given a screendump
(binary PPM, as QEMU writes it) and the same font, this module recovers for
every cell the character code and both colour indices, so end-to-end tests
can assert on what the user sees.

Usage:
    import screen
    rows = screen.screen_text("shot.ppm", "build/gen/font8x16.bin")
    cells = screen.screen_cells(ppm_bytes, font)   # rows of Cell
    cells[0][0].code, cells[0][0].fg, cells[0][0].bg, cells[0][0].exact

    python3 tests/e2e/screen.py SHOT.ppm [--font FILE] [--attrs] [--png OUT.png]

Font file: 4096 bytes, 256 glyphs x 16 rows, one byte per row, most
significant bit = leftmost pixel.

Colour index i maps to pixels as: blue = bit 0, green = bit 1, red = bit 2;
a set channel is 0x7F, or 0xFF when bit 3 is set.  Index 8 therefore draws
pure black, exactly like index 0; the decoder reports such pixels as 0.

Decoding rules:
  - a cell of one colour only is a space (0x20) on that background, its
    foreground unknown (None);
  - a two-colour cell is looked up in the font with either colour as the
    foreground; when both readings are glyphs (a half block and its mirror),
    the reading whose background matches the cell to the left wins, then the
    one whose background is the more common colour;
  - a cell that matches no glyph exactly (or has pixels outside the palette,
    or more than two colours) gets the nearest glyph by Hamming distance and
    exact=False.
"""

import argparse
import os
import struct
import sys
import zlib
from collections import Counter
from dataclasses import dataclass
from typing import List, Optional, Sequence, Tuple, Union

CELL_W = 8
CELL_H = 16
GLYPHS = 256
FONT_SIZE = GLYPHS * CELL_H

RGB = Tuple[int, int, int]

# The IBM PC glyphs of the control codes, which Python's cp437 codec leaves
# as control characters.  0x00 is blank in the VGA font.
_LOW_GLYPHS = (
    " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼"
    "►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
)


def palette_rgb(index: int) -> RGB:
    """Pixel colour (r, g, b) of colour index 0-15."""
    level = 0xFF if index & 8 else 0x7F
    return (level if index & 4 else 0, level if index & 2 else 0, level if index & 1 else 0)


PALETTE: List[RGB] = [palette_rgb(i) for i in range(16)]
_INDEX_OF_RGB = {}
for _i, _rgb in enumerate(PALETTE):
    _INDEX_OF_RGB.setdefault(bytes(_rgb), _i)  # black is 0, not 8


def cp437_char(code: int) -> str:
    """The character the font shows for `code` (code page 437, with the PC
    glyphs for the control codes, e.g. 0x18 -> '↑', 0x19 -> '↓')."""
    if code < 0x20:
        return _LOW_GLYPHS[code]
    if code == 0x7F:
        return "⌂"
    return bytes([code]).decode("cp437")


@dataclass
class Image:
    width: int
    height: int
    rgb: bytes  # width * height * 3 bytes, row after row

    def pixel(self, x: int, y: int) -> RGB:
        o = (y * self.width + x) * 3
        return tuple(self.rgb[o:o + 3])


@dataclass
class Cell:
    code: int
    fg: Optional[int]  # None for a cell of one colour
    bg: int
    exact: bool = True
    distance: int = 0  # differing pixels to the glyph drawn in fg/bg

    @property
    def char(self) -> str:
        return cp437_char(self.code)


class Font:
    """256 glyphs of 8x16; each glyph is also kept as a 128-bit integer."""

    def __init__(self, data: bytes):
        if len(data) != FONT_SIZE:
            raise ValueError(f"font must be {FONT_SIZE} bytes, got {len(data)}")
        self.data = bytes(data)
        self.glyphs = [self.data[c * CELL_H:(c + 1) * CELL_H] for c in range(GLYPHS)]
        self.bits = [int.from_bytes(g, "big") for g in self.glyphs]
        # Exact lookup; for duplicate bitmaps prefer printable codes.
        order = list(range(0x20, 0x7F)) + list(range(0x80, 0x100)) + list(range(0x20)) + [0x7F]
        self.by_bitmap = {}
        for code in order:
            self.by_bitmap.setdefault(self.glyphs[code], code)

    @classmethod
    def load(cls, font: Union["Font", bytes, str, os.PathLike]) -> "Font":
        if isinstance(font, Font):
            return font
        if isinstance(font, (bytes, bytearray)):
            return cls(bytes(font))
        with open(font, "rb") as f:
            return cls(f.read())


# ---------------------------------------------------------------- pictures

def _ppm_tokens(data: bytes, count: int):
    """The first `count` header tokens of a PNM file and the offset after the
    single whitespace byte that ends the header."""
    tokens, i = [], 0
    while len(tokens) < count:
        while i < len(data) and data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b"#":
            while i < len(data) and data[i] not in b"\r\n":
                i += 1
            continue
        start = i
        while i < len(data) and not data[i:i + 1].isspace() and data[i:i + 1] != b"#":
            i += 1
        if start == i:
            raise ValueError("truncated PPM header")
        tokens.append(data[start:i])
    return tokens, i + 1


def decode_ppm(data: bytes) -> Image:
    """Parse a binary PPM (P6) with 8-bit samples."""
    if data[:2] != b"P6":
        raise ValueError("not a binary PPM (P6)")
    (magic, w, h, maxval), offset = _ppm_tokens(data, 4)
    width, height, maxval = int(w), int(h), int(maxval)
    if not 0 < maxval < 256:
        raise ValueError(f"unsupported PPM maxval {maxval}")
    size = width * height * 3
    rgb = data[offset:offset + size]
    if len(rgb) != size:
        raise ValueError("truncated PPM pixel data")
    if maxval != 255:
        rgb = bytes(v * 255 // maxval for v in rgb)
    return Image(width, height, bytes(rgb))


def encode_ppm(image: Image) -> bytes:
    return b"P6\n%d %d\n255\n" % (image.width, image.height) + image.rgb


def encode_png(image: Image) -> bytes:
    """A truecolour PNG of `image` (no filtering; zlib does the work)."""
    def chunk(kind: bytes, payload: bytes) -> bytes:
        return (struct.pack(">I", len(payload)) + kind + payload
                + struct.pack(">I", zlib.crc32(kind + payload) & 0xFFFFFFFF))

    stride = image.width * 3
    raw = b"".join(b"\x00" + image.rgb[y * stride:(y + 1) * stride] for y in range(image.height))
    ihdr = struct.pack(">IIBBBBB", image.width, image.height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def load_image(picture: Union[Image, bytes, str, os.PathLike]) -> Image:
    if isinstance(picture, Image):
        return picture
    if isinstance(picture, (bytes, bytearray)):
        return decode_ppm(bytes(picture))
    with open(picture, "rb") as f:
        return decode_ppm(f.read())


# ---------------------------------------------------------------- decoding

def _nearest_index(px: bytes) -> int:
    r, g, b = px
    return min(range(16), key=lambda i: (PALETTE[i][0] - r) ** 2 + (PALETTE[i][1] - g) ** 2
               + (PALETTE[i][2] - b) ** 2)


class _Reading:
    """The candidate decodings of one cell picture (independent of its
    neighbours; the choice between tied readings is made in context)."""
    __slots__ = ("uniform", "candidates", "exact", "common")

    def __init__(self, uniform, candidates, exact, common):
        self.uniform = uniform        # colour index of a one-colour cell, else None
        self.candidates = candidates  # [(code, fg, bg, distance)], all equally good
        self.exact = exact
        self.common = common          # most common colour of the cell


def _read_cell(pixels: bytes, font: Font) -> _Reading:
    palette_exact = True
    indices = []
    for o in range(0, CELL_W * CELL_H * 3, 3):
        px = pixels[o:o + 3]
        index = _INDEX_OF_RGB.get(px)
        if index is None:
            index = _nearest_index(px)
            palette_exact = False
        indices.append(index)
    counts = Counter(indices).most_common()
    common = counts[0][0]
    if len(counts) == 1:
        return _Reading(common, [], palette_exact, common)
    other = counts[1][0]
    if len(counts) > 2:
        palette_exact = False
        # Fold stray colours into the nearer of the two main ones.
        a_rgb, b_rgb = PALETTE[common], PALETTE[other]

        def dist(x, y):
            return sum((p - q) ** 2 for p, q in zip(x, y))
        indices = [i if i in (common, other)
                   else (common if dist(PALETTE[i], a_rgb) <= dist(PALETTE[i], b_rgb) else other)
                   for i in indices]

    # Bitmap with `other` as the foreground (set bits); its complement is
    # the reading with `common` as the foreground.
    rows = []
    for y in range(CELL_H):
        byte = 0
        for x in range(CELL_W):
            if indices[y * CELL_W + x] == other:
                byte |= 0x80 >> x
        rows.append(byte)
    bitmap = bytes(rows)
    inverse = bytes(0xFF ^ b for b in rows)

    candidates = []
    for glyph_bits, fg, bg in ((bitmap, other, common), (inverse, common, other)):
        code = font.by_bitmap.get(glyph_bits)
        if code is not None:
            candidates.append((code, fg, bg, 0))
    if candidates:
        return _Reading(None, candidates, palette_exact, common)

    target = int.from_bytes(bitmap, "big")
    best = CELL_W * CELL_H + 1
    for code in range(GLYPHS):
        d = (font.bits[code] ^ target).bit_count()
        for distance, fg, bg in ((d, other, common), (CELL_W * CELL_H - d, common, other)):
            if distance < best:
                best, candidates = distance, [(code, fg, bg, distance)]
            elif distance == best:
                candidates.append((code, fg, bg, distance))
    return _Reading(None, candidates, False, common)


def _choose(reading: _Reading, left_bg: Optional[int]) -> Cell:
    if reading.uniform is not None:
        return Cell(0x20, None, reading.uniform, reading.exact, 0)

    def rank(c):
        code, fg, bg, _ = c
        return (bg != left_bg, bg != reading.common, code)
    code, fg, bg, distance = min(reading.candidates, key=rank)
    return Cell(code, fg, bg, reading.exact and distance == 0, distance)


def screen_cells(picture, font) -> List[List[Cell]]:
    """Rows of decoded cells of a screendump (PPM bytes, path or Image)."""
    image = load_image(picture)
    font = Font.load(font)
    cols, rows = image.width // CELL_W, image.height // CELL_H
    stride = image.width * 3
    cell_bytes = CELL_W * 3
    cache = {}
    result = []
    for r in range(rows):
        lines = [image.rgb[(r * CELL_H + y) * stride:(r * CELL_H + y + 1) * stride]
                 for y in range(CELL_H)]
        row, left_bg = [], None
        for c in range(cols):
            o = c * cell_bytes
            pixels = b"".join(line[o:o + cell_bytes] for line in lines)
            reading = cache.get(pixels)
            if reading is None:
                reading = cache[pixels] = _read_cell(pixels, font)
            cell = _choose(reading, left_bg)
            left_bg = cell.bg
            row.append(cell)
        result.append(row)
    return result


def cells_text(cells: Sequence[Sequence[Cell]]) -> List[str]:
    return ["".join(cell.char for cell in row) for row in cells]


def screen_text(picture, font) -> List[str]:
    """The screen as one string per cell row (code page 437 characters)."""
    return cells_text(screen_cells(picture, font))


def attribute_map(cells: Sequence[Sequence[Cell]]) -> List[str]:
    """Per row, a string of 'FB' hex digit pairs joined by spaces: foreground
    ('.' when unknown) and background of each cell; handy in failure output."""
    return [" ".join(("." if c.fg is None else "%X" % c.fg) + "%X" % c.bg for c in row)
            for row in cells]


def main(argv=None) -> int:
    here = os.path.dirname(os.path.abspath(__file__))
    default_font = os.path.join(here, "..", "..", "build", "gen", "font8x16.bin")
    parser = argparse.ArgumentParser(description="Decode a screendump into text.")
    parser.add_argument("ppm")
    parser.add_argument("--font", default=default_font)
    parser.add_argument("--attrs", action="store_true", help="also print colour attributes")
    parser.add_argument("--png", help="also convert the picture to this PNG file")
    args = parser.parse_args(argv)
    image = load_image(args.ppm)
    if args.png:
        with open(args.png, "wb") as f:
            f.write(encode_png(image))
    cells = screen_cells(image, args.font)
    for line in cells_text(cells):
        print(line.rstrip())
    if args.attrs:
        for line in attribute_map(cells):
            print(line)
    inexact = sum(not c.exact for row in cells for c in row)
    if inexact:
        print(f"screen: {inexact} cell(s) matched no glyph exactly", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
