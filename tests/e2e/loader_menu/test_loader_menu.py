#!/usr/bin/env python3
"""The loader draws its boot menu for the default sarnvel.ini on real UEFI firmware (OVMF):
the screen, read back from a screendump with the loader's own font, shows the heading, the
four live entries of the file in order, the first one highlighted, and the countdown.

The stick holds the loader and the preparer's default sarnvel.ini. A fresh OVMF variable
store is in Setup Mode, so the key enrollment offer comes first and is declined with "h".
The loader file is PELORA_MENU_LOADER when set, else BOOTX64.EFI of PELORA_OUT."""
import os
import re
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from qemu_boot import Boot, make_fat_image  # noqa: E402

SOURCE = os.environ.get("PELORA_SOURCE", os.path.join(HERE, "../../.."))
OUT = os.environ.get("PELORA_OUT", os.path.join(SOURCE, "build/out"))
GEN = os.environ.get("PELORA_GEN", os.path.join(SOURCE, "build/gen"))

HEADING = "Isletim sistemini secin / Select the operating system:"
TITLES = [
    "Pelora Canli Ortam / Live",
    "Pelora Canli - guvenli (tek islemci) / Live - safe (single CPU)",
    "Pelora Canli - ag surucusuz / Live - no network driver",
    "TANI / Diag: Canli + ekran + dosya gunlugu (X:\\pelora\\debug.log)",
]
COUNTDOWN = re.compile(r"^Kendiliginden baslama / Auto start: (\d+)")


class LoaderMenu(unittest.TestCase):
    def test_default_menu_on_screen(self):
        loader = os.environ.get("PELORA_MENU_LOADER", os.path.join(OUT, "BOOTX64.EFI"))
        font = os.path.join(GEN, "font8x16.bin")
        self.assertTrue(os.path.exists(loader), loader)
        self.assertTrue(os.path.exists(font), font)
        ini = os.path.join(SOURCE, "preparer/resources/sarnvel.ini")
        with tempfile.TemporaryDirectory() as work:
            image = os.path.join(work, "stick.img")
            make_fat_image(image, 64 * 1024 * 1024,
                           {"EFI/BOOT/BOOTX64.EFI": loader, "sarnvel.ini": ini}, partitioned=True)
            with Boot([image], timeout=150, usb=True, font=font) as vm:
                self.assertTrue(vm.wait_serial("[faz1]", 100), vm.serial_tail())
                if vm.wait_serial("Seciminiz (E/H)", 20):
                    vm.send_key("h")
                rows = vm.wait_screen(HEADING, 40)
                self.assertIsNotNone(rows, vm.serial_tail())
                cells = vm.screen_cells()
                vm.quit()

        # The minimal interface without centring: heading on row 2, entries from row 5, the
        # countdown on row Bottom + 4 = 13 for four entries.
        self.assertEqual(rows[2].rstrip(), HEADING)
        for i, title in enumerate(TITLES):
            self.assertEqual(rows[5 + i].rstrip(), "    " + title)
        # The highlighted entry is drawn dark on gray, the others gray on black.
        self.assertEqual((cells[5][4].fg, cells[5][4].bg), (0, 7))
        self.assertEqual(cells[6][4].fg, 7)
        match = COUNTDOWN.match(rows[13])
        self.assertIsNotNone(match, rows[13])
        self.assertLessEqual(int(match.group(1)), 10)


if __name__ == "__main__":
    unittest.main(verbosity=2)
