"""Self-test of the end-to-end harness pieces that need no QEMU: the screen
decoder (with a synthetic font and picture), the PNG writer, the key and
schedule helpers and the FAT image maker.

    python3 -m unittest tests/e2e/test_harness_selftest.py
    python3 tests/e2e/test_harness_selftest.py
"""

import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fat_image  # noqa: E402
import qemu_boot  # noqa: E402
import screen  # noqa: E402
import skips  # noqa: E402

# The colour rule written out by hand: (r, g, b) of each index.
EXPECTED_PALETTE = [
    (0x00, 0x00, 0x00), (0x00, 0x00, 0x7F), (0x00, 0x7F, 0x00), (0x00, 0x7F, 0x7F),
    (0x7F, 0x00, 0x00), (0x7F, 0x00, 0x7F), (0x7F, 0x7F, 0x00), (0x7F, 0x7F, 0x7F),
    (0x00, 0x00, 0x00), (0x00, 0x00, 0xFF), (0x00, 0xFF, 0x00), (0x00, 0xFF, 0xFF),
    (0xFF, 0x00, 0x00), (0xFF, 0x00, 0xFF), (0xFF, 0xFF, 0x00), (0xFF, 0xFF, 0xFF),
]

BLUE, CYAN, GRAY, WHITE, YELLOW, RED, BLACK = 1, 3, 7, 15, 14, 12, 0
UPPER_HALF, LOWER_HALF, FULL_BLOCK = 0xDF, 0xDC, 0xDB


def synthetic_font() -> bytes:
    """Random distinct glyphs, with the blanks, the full block and the two
    half blocks (each the other's inverse) of a real PC font."""
    rng = random.Random(437)
    glyphs = [bytes(rng.randrange(1, 255) for _ in range(16)) for _ in range(256)]
    for code in (0x00, 0x20, 0xFF):
        glyphs[code] = bytes(16)
    glyphs[FULL_BLOCK] = b"\xff" * 16
    glyphs[UPPER_HALF] = b"\xff" * 8 + bytes(8)
    glyphs[LOWER_HALF] = bytes(8) + b"\xff" * 8
    return b"".join(glyphs)


def render(rows, font: bytes, extra_width: int = 0) -> screen.Image:
    """Draw rows of (code, fg, bg) cells the way the loader does."""
    cols = len(rows[0])
    width, height = cols * 8 + extra_width, len(rows) * 16
    rgb = bytearray(width * height * 3)
    for r, row in enumerate(rows):
        for c, (code, fg, bg) in enumerate(row):
            for y in range(16):
                bits = font[code * 16 + y]
                for x in range(8):
                    colour = EXPECTED_PALETTE[fg if bits & (0x80 >> x) else bg]
                    o = ((r * 16 + y) * width + c * 8 + x) * 3
                    rgb[o:o + 3] = bytes(colour)
    return screen.Image(width, height, bytes(rgb))


def set_pixel(image: screen.Image, x: int, y: int, colour) -> screen.Image:
    rgb = bytearray(image.rgb)
    o = (y * image.width + x) * 3
    rgb[o:o + 3] = bytes(colour)
    return screen.Image(image.width, image.height, bytes(rgb))


class PaletteTest(unittest.TestCase):
    def test_every_index(self):
        self.assertEqual([screen.palette_rgb(i) for i in range(16)], EXPECTED_PALETTE)


class DecoderTest(unittest.TestCase):
    font = synthetic_font()

    def decode(self, image):
        return screen.screen_cells(screen.encode_ppm(image), self.font)

    def test_text_and_attributes_round_trip(self):
        text = [
            [(0xC9, WHITE, BLUE)] + [(0xCD, WHITE, BLUE)] * 3 + [(0xBB, WHITE, BLUE)],
            [(ord(ch), YELLOW, RED) for ch in "Boot"] + [(0x18, BLACK, CYAN)],
            [(ord(ch), GRAY, BLACK) for ch in "a:\\z"] + [(0x19, WHITE, GRAY)],
        ]
        cells = self.decode(render(text, self.font))
        got = [[(c.code, c.fg, c.bg) for c in row] for row in cells]
        self.assertEqual(got, text)
        self.assertTrue(all(c.exact and c.distance == 0 for row in cells for c in row))
        self.assertEqual(screen.cells_text(cells), ["╔═══╗", "Boot↑", "a:\\z↓"])

    def test_one_colour_cells_are_spaces_on_their_background(self):
        row = [(0x20, WHITE, BLUE), (0x00, RED, CYAN), (FULL_BLOCK, RED, BLUE), (0xFF, 1, 8)]
        cells = self.decode(render([row], self.font))[0]
        self.assertEqual([(c.code, c.fg, c.bg) for c in cells],
                         [(0x20, None, BLUE), (0x20, None, CYAN), (0x20, None, RED),
                          (0x20, None, BLACK)])  # index 8 draws black

    def test_half_block_reading_follows_left_background(self):
        # An upper half in white on blue is pixel for pixel a lower half in
        # blue on white; the blue cell to its left decides.
        cells = self.decode(render([[(0x20, WHITE, BLUE), (UPPER_HALF, WHITE, BLUE),
                                     (0x20, WHITE, RED), (LOWER_HALF, BLUE, RED)]],
                                   self.font))[0]
        self.assertEqual([(c.code, c.fg, c.bg) for c in cells[1:]],
                         [(UPPER_HALF, WHITE, BLUE), (0x20, None, RED), (LOWER_HALF, BLUE, RED)])

    def test_damaged_cells_take_the_nearest_glyph(self):
        image = render([[(ord("A"), WHITE, BLUE), (ord("B"), WHITE, BLUE),
                         (ord("C"), WHITE, BLUE)]], self.font)
        bit = self.font[ord("A") * 16 + 3] & 0x80
        image = set_pixel(image, 0, 3, EXPECTED_PALETTE[BLUE if bit else WHITE])
        image = set_pixel(image, 8 + 5, 9, (0xF0, 0xF0, 0xF0))  # off-palette pixel
        image = set_pixel(image, 16 + 2, 2, EXPECTED_PALETTE[RED])  # a third colour
        cells = self.decode(image)[0]
        self.assertEqual([(c.code, c.fg, c.bg) for c in cells],
                         [(ord(ch), WHITE, BLUE) for ch in "ABC"])
        self.assertEqual([c.exact for c in cells], [False, False, False])
        self.assertEqual(cells[0].distance, 1)

    def test_partial_cells_at_the_edge_are_ignored(self):
        image = render([[(ord("x"), GRAY, BLACK)] * 3] * 2, self.font, extra_width=5)
        cells = self.decode(image)
        self.assertEqual((len(cells), len(cells[0])), (2, 3))

    def test_font_size_is_checked(self):
        with self.assertRaises(ValueError):
            screen.Font(bytes(4095))


class PictureTest(unittest.TestCase):
    def test_ppm_header_with_comment_and_maxval(self):
        image = screen.decode_ppm(b"P6\n# made by hand\n2 1\n15\n\x0f\x00\x0f\x00\x0f\x00")
        self.assertEqual((image.width, image.height), (2, 1))
        self.assertEqual(image.rgb, bytes((255, 0, 255, 0, 255, 0)))

    def test_bad_ppm(self):
        for data in (b"P5\n1 1\n255\n\x00", b"P6\n2 2\n255\n\x00\x00\x00", b"P6\n1 1\n65535\n",
                     b"P6\n1"):
            with self.subTest(data=data), self.assertRaises(ValueError):
                screen.decode_ppm(data)

    def test_png_chunks_and_pixels(self):
        rgb = bytes(range(3 * 4 * 3))
        png = screen.encode_png(screen.Image(4, 3, rgb))
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        pos, chunks = 8, {}
        while pos < len(png):
            length, = struct.unpack(">I", png[pos:pos + 4])
            kind, payload = png[pos + 4:pos + 8], png[pos + 8:pos + 8 + length]
            crc, = struct.unpack(">I", png[pos + 8 + length:pos + 12 + length])
            self.assertEqual(crc, zlib.crc32(kind + payload), kind)
            chunks[kind] = payload
            pos += 12 + length
        self.assertEqual(chunks[b"IHDR"], struct.pack(">IIBBBBB", 4, 3, 8, 2, 0, 0, 0))
        raw = zlib.decompress(chunks[b"IDAT"])
        self.assertEqual(raw, b"".join(b"\x00" + rgb[y * 12:(y + 1) * 12] for y in range(3)))
        self.assertIn(b"IEND", chunks)


class HelperTest(unittest.TestCase):
    def test_schedule(self):
        self.assertEqual(qemu_boot.parse_schedule("6:ret, 0.5:f8,2:ctrl-alt-delete"),
                         [(0.5, "f8"), (2.0, "ctrl-alt-delete"), (6.0, "ret")])
        for bad in ("ret", "x:ret", "3:"):
            with self.subTest(bad=bad), self.assertRaises(ValueError):
                qemu_boot.parse_schedule(bad)

    def test_text_keys(self):
        self.assertEqual(qemu_boot.text_keys("Ab 1!\\\n"),
                         ["shift-a", "b", "spc", "1", "shift-1", "backslash", "ret"])
        with self.assertRaises(ValueError):
            qemu_boot.text_keys("ş")

    def test_strip_ansi(self):
        self.assertEqual(qemu_boot.strip_ansi(b"\x1b[2J\x1b[01;01H\x1b[=3hShell> \x1b[0m\x1b(Bok"),
                         b"Shell> ok")


class FatImageTest(unittest.TestCase):
    def test_mbr_entry(self):
        mbr = fat_image.mbr_bytes(131072)
        self.assertEqual(mbr[510:], b"\x55\xAA")
        entry = mbr[446:462]
        self.assertEqual(entry[0], 0x80)
        self.assertEqual(entry[4], 0x0C)
        self.assertEqual(struct.unpack("<II", entry[8:16]), (2048, 131072 - 2048))
        self.assertEqual(entry[1:4], bytes((32, 33, 0)))  # LBA 2048 at 255 x 63
        self.assertEqual(mbr[462:510], bytes(48))
        with self.assertRaises(ValueError):
            fat_image.mbr_bytes(2048)

    def test_partitioned_image_holds_the_files(self):
        skips.need(shutil.which("mkfs.fat") and shutil.which("mtype") and shutil.which("fsck.fat"),
                   "needs dosfstools and mtools")
        with tempfile.TemporaryDirectory() as tmp:
            source = os.path.join(tmp, "app.efi")
            with open(source, "wb") as f:
                f.write(b"MZ" + bytes(510))
            image = os.path.join(tmp, "disk.img")
            drive = fat_image.make_fat_image(image, 40 << 20, {
                "EFI/BOOT/BOOTX64.EFI": source, "EFI\\BOOT\\extra.txt": b"one\r\n",
                "sarnvel.ini": b"[Display]\r\n"})
            self.assertEqual(drive, f"{image}@@{2048 * 512}")
            env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
            for name, want in (("EFI/BOOT/BOOTX64.EFI", b"MZ" + bytes(510)),
                               ("EFI/BOOT/extra.txt", b"one\r\n"),
                               ("sarnvel.ini", b"[Display]\r\n")):
                got = subprocess.run(["mtype", "-i", drive, "::/" + name], env=env,
                                     stdout=subprocess.PIPE, check=True).stdout
                self.assertEqual(got, want, name)
            volume = os.path.join(tmp, "volume.img")
            with open(image, "rb") as src, open(volume, "wb") as dst:
                src.seek(2048 * 512)
                shutil.copyfileobj(src, dst)
            check = subprocess.run(["fsck.fat", "-n", volume], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
            self.assertEqual(check.returncode, 0, check.stdout.decode())


if __name__ == "__main__":
    skips.main()
