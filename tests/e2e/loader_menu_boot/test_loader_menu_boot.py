#!/usr/bin/env python3
"""A prepared stick boots to the boot menu on real UEFI firmware (OVMF).

The stick holds the signed loader and the preparer's default sarnvel.ini.  A fresh OVMF
variable store is in Setup Mode, so the key enrollment offer comes first and is declined
with "h".  Then the minimal menu of the default file: heading, the four live titles in order,
the countdown from 10.  It runs out, the default entry is dispatched, its boot fails (the
stick holds no pelora.iso: the RAM disk's message is shown), and after a key the menu comes back
without a countdown and with that entry highlighted; Down and Up move the highlight.  A second boot with "MinimalUI=No" shows
the full interface with its title box, and a key there ends the countdown.
The loader file is PELORA_MENU_LOADER when set, else BOOTX64.EFI of PELORA_OUT."""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from qemu_boot import Boot, GEN, OUT, SOURCE, make_fat_image  # noqa: E402
import skips  # noqa: E402

LOADER = os.environ.get("PELORA_MENU_LOADER", os.path.join(OUT, "BOOTX64.EFI"))
FONT = os.path.join(GEN, "font8x16.bin")
INI = os.path.join(SOURCE, "preparer/resources/sarnvel.ini")

HEADING = "Isletim sistemini secin / Select the operating system:"
TITLES = [
    "Pelora Canli Ortam / Live",
    "Pelora Canli - guvenli (tek islemci) / Live - safe (single CPU)",
    "Pelora Canli - ag surucusuz / Live - no network driver",
    "TANI / Diag: Canli + ekran + dosya gunlugu (X:\\pelora\\debug.log)",
]
COUNTDOWN = re.compile(r"^Kendiliginden baslama / Auto start: (\d+)")
SELECTED = (0, 7)  # dark on gray
CLOCK = re.compile(r"(\d\d):(\d\d):(\d\d)")
RECORD = b"SAYAC=0\r\n".ljust(126, b" ") + b"\r\n"
PLAIN_FG = 7


def stick(work, ini_text=None, extra=None):
    """The stick image; with `extra` files (volume path -> bytes) also the mtools drive of its
    volume, to read them back after a run."""
    ini = INI
    if ini_text is not None:
        ini = os.path.join(work, "sarnvel.ini")
        with open(ini, "wb") as f:
            f.write(ini_text)
    image = os.path.join(work, "stick.img")
    files = {"EFI/BOOT/BOOTX64.EFI": LOADER, "sarnvel.ini": ini}
    files.update(extra or {})
    drive = make_fat_image(image, 64 * 1024 * 1024, files, partitioned=True)
    return (image, drive) if extra is not None else image


def record(drive):
    """The boot attempt record on the stick: the loader rewrites it when it dispatches an
    entry (with a recovery entry configured), so it tells whether anything was started."""
    return subprocess.run(["mtype", "-i", drive, "::/EFI/Pelora/acilis.txt"], check=True,
                          capture_output=True, env=dict(os.environ, MTOOLS_SKIP_CHECK="1")).stdout


def full_highlighted(vm):
    """Indices of the live titles drawn highlighted by the full interface."""
    rows, cells = vm.screen_text(), vm.screen_cells()
    found = []
    for i, title in enumerate(TITLES):
        for y, row in enumerate(rows):
            x = row.find(title)
            if x >= 0 and (cells[y][x].fg, cells[y][x].bg) == SELECTED:
                found.append(i)
    return found


def clock_seconds(vm):
    """The loader's own clock on row 2 of the full interface, in seconds of the day."""
    match = CLOCK.search(vm.screen_text()[2])
    return None if not match else (int(match[1]) * 60 + int(match[2])) * 60 + int(match[3])


def highlighted(cells):
    return [i for i in range(4) if (cells[5 + i][4].fg, cells[5 + i][4].bg) == SELECTED]


def wait_for(vm, probe, expected, timeout=30):
    """Polls the screen until probe(vm) gives `expected` (keys take a while to reach a guest
    under software emulation on a busy machine); returns the last value seen."""
    deadline = time.monotonic() + timeout
    while True:
        got = probe(vm)
        if got == expected or time.monotonic() > deadline:
            return got
        vm.sleep(0.5)


class LoaderMenuBoot(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.path.exists(LOADER), LOADER)
        self.assertTrue(os.path.exists(FONT), FONT)

    def test_minimal_menu_countdown_failed_boot_and_keys(self):
        with tempfile.TemporaryDirectory() as work, \
                Boot([stick(work)], timeout=200, usb=True, font=FONT) as vm:
            vm.pass_preamble()
            rows = vm.wait_screen(HEADING, 60)
            self.assertIsNotNone(rows, vm.serial_tail())
            cells = vm.screen_cells()
            self.assertEqual(rows[2].rstrip(), HEADING)
            for i, title in enumerate(TITLES):
                self.assertEqual(rows[5 + i].rstrip(), "    " + title)
            self.assertEqual(highlighted(cells), [0])
            # The other entries are drawn gray on black.
            self.assertEqual([(cells[5 + i][4].fg, cells[5 + i][4].bg) for i in range(1, 4)],
                             [(PLAIN_FG, 0)] * 3)
            first = COUNTDOWN.match(rows[13])
            self.assertIsNotNone(first, rows[13])
            self.assertLessEqual(int(first.group(1)), 10)

            # The countdown runs out: the default entry is booted and fails, since the stick
            # holds no pelora.iso; once its message is read the menu is back without a
            # countdown.
            failed = vm.wait_screen("RAM disk yuklenemedi / Failed to load RAM disk file:", 60)
            self.assertIsNotNone(failed, "\n".join(vm.screen_text()))
            self.assertIn("'pelora.iso'", "\n".join(failed))
            vm.send_key("ret")
            back = None
            for _ in range(60):
                vm.sleep(1)
                rows = vm.screen_text()
                if rows[2].rstrip() == HEADING and not rows[13].strip():
                    back = rows
                    break
            self.assertIsNotNone(back, "\n".join(rows))
            self.assertEqual(highlighted(vm.screen_cells()), [0])

            on_screen = lambda vm: highlighted(vm.screen_cells())  # noqa: E731
            vm.send_key("down")
            self.assertEqual(wait_for(vm, on_screen, [1]), [1])
            vm.send_key("up")
            self.assertEqual(wait_for(vm, on_screen, [0]), [0])
            vm.send_key("up")
            self.assertEqual(wait_for(vm, on_screen, [3]), [3], "Up from the first wraps")
            serial = vm.serial
            vm.quit()

        entry = serial.find("UEFI EntryPoint: Starting sarnvel from UEFI")
        mark = serial.find("[faz1]")
        state = serial.find("Pelora SecureBoot: mod=")
        self.assertGreaterEqual(entry, 0, serial[-2000:])
        self.assertLess(entry, mark)
        self.assertLess(mark, state)

    def test_full_interface_and_a_key_stops_the_countdown(self):
        """Down during the countdown moves the highlight and ends the countdown; the loader's
        clock then runs past the ten seconds and nothing was started (the boot attempt record,
        which a start rewrites, is as it was) until ENTER starts the highlighted entry."""
        with open(INI, "rb") as f:
            text = f.read().replace(b"MinimalUI=Yes", b"MinimalUI=No").replace(
                b"TimeOut=10", b"TimeOut=10\r\nKurtarmaOS=LiveImg_USB_Tek")
        with tempfile.TemporaryDirectory() as work:
            image, drive = stick(work, text, {"EFI/Pelora/acilis.txt": RECORD})
            with Boot([image], timeout=200, usb=True, font=FONT) as vm:
                vm.pass_preamble()
                # The title box is drawn before the menu and may be on screen alone for a
                # moment: the screen is read once the menu's last line, the countdown, is there.
                self.assertIsNotNone(vm.wait_screen("Pelora USB Razada / USB Stick", 60),
                                     vm.serial_tail())
                rows = vm.wait_screen("Kalan / Time remaining:", 20)
                self.assertIsNotNone(rows, vm.serial_tail())
                screen = "\n".join(rows)
                self.assertIn("Pelora USB Razada / USB Stick", screen)
                self.assertIn("Sarnvel v3.2", rows[1])
                self.assertIn(TITLES[0], screen)
                self.assertIn("Kalan / Time remaining:", screen)
                self.assertEqual(full_highlighted(vm), [0])
                pressed = clock_seconds(vm)
                self.assertIsNotNone(pressed, rows[2])
                vm.send_key("down")
                self.assertEqual(wait_for(vm, full_highlighted, [1]), [1])
                countdown = lambda vm: "Kalan / Time remaining:" in "\n".join(  # noqa: E731
                    vm.screen_text())
                self.assertFalse(wait_for(vm, countdown, False))
                # The loader's own clock is the later marker: twelve seconds after the key the
                # countdown would long have run out.
                passed = lambda vm: (clock_seconds(vm) or pressed) - pressed >= 12  # noqa: E731
                self.assertTrue(wait_for(vm, passed, True, timeout=90))
                self.assertEqual(full_highlighted(vm), [1])
                self.assertEqual(record(drive), RECORD, "an entry was started")
                vm.send_key("ret")
                started = lambda vm: record(drive) != RECORD  # noqa: E731
                self.assertTrue(wait_for(vm, started, True, timeout=60))
                vm.quit()
            self.assertTrue(record(drive).startswith(b"SAYAC=0\r\nSON=LiveImg_USB_Tek\r\n"),
                            record(drive))


if __name__ == "__main__":
    skips.main()
