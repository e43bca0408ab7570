#!/usr/bin/env python3
"""Chain loading on OVMF: a real EFI application on a second disk, started by the loader.

The stick holds the loader, a sarnvel.ini with two "EfiApp" entries and a 1,024-byte
EFI\\Pelora\\zincir.txt. The second disk (NVMe, MBR with a disk signature of its own, FAT) holds
systemd-bootx64.efi from Debian's systemd-boot-efi package under a path of its own, with a
loader.conf that keeps its menu on the screen. The run first starts the entry whose file exists
nowhere (message with the counts, then the menu again), then the real application. Afterwards
the log file on the stick holds the lines of both attempts, and the second one started the
application and never came back (no DONDU line). The firmware boot entry route needs a GPT
partition with a matching Boot#### entry; OVMF makes none for a file outside EFI\\BOOT, so that
route is covered by the host tests."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import screen  # noqa: E402
from qemu_boot import Boot, Disk, GEN, OUT, make_fat_image  # noqa: E402
import skips  # noqa: E402

APPLICATION = "/usr/lib/systemd/boot/efi/systemd-bootx64.efi"

HEADING = "Isletim sistemini secin / Select the operating system:"
APP = "Baska onyukleyici / Other boot manager"
MISSING = "Olmayan uygulama / Missing application"
NOT_FOUND = "EFI uygulamasi bulunamadi:"
SELECTED = (0, 7)  # the highlighted entry: dark on gray
# The one entry systemd-boot lists here (no loader entries of its own on that disk).
SDBOOT_MENU = "Reboot Into Firmware Interface"
INI = """[SARNVEL]
DefaultOS=Uygulama
TimeOut=60

[Display]
MinimalUI=Yes

[Operating Systems]
Uygulama="Baska onyukleyici / Other boot manager"
Yok="Olmayan uygulama / Missing application"

[Uygulama]
BootType=EfiApp
EfiPath=/EFI/Baska/sdboot.efi

[Yok]
BootType=EfiApp
EfiPath=\\EFI\\Yok\\yok.efi
"""


def wait_menu(vm, title: str, timeout: float):
    """Wait until the menu is on the screen (heading, no message box) with `title` highlighted;
    returns the rows, or None."""
    end = vm.elapsed + timeout
    while vm.alive and vm.elapsed < end:
        cells = vm.screen_cells()
        rows = screen.cells_text(cells)
        if any(HEADING in r for r in rows) and not any(NOT_FOUND in r for r in rows):
            for r, row in enumerate(rows):
                at = row.find(title)
                if at > 0 and (cells[r][at].fg, cells[r][at].bg) == SELECTED:
                    return rows
        vm.sleep(0.5)
    return None


def log_file(drive: str) -> bytes:
    return subprocess.run(["mtype", "-i", drive, "::/EFI/Pelora/zincir.txt"], check=True,
                          capture_output=True, env=dict(os.environ, MTOOLS_SKIP_CHECK="1")).stdout


class ChainLoad(unittest.TestCase):
    def test_missing_then_real_application(self):
        skips.need(os.path.exists(APPLICATION), "systemd-boot-efi is not installed")
        loader = os.environ.get("PELORA_CHAIN_LOADER", os.path.join(OUT, "sarnefi.efi"))
        font = os.path.join(GEN, "font8x16.bin")
        self.assertTrue(os.path.exists(loader), loader)
        with tempfile.TemporaryDirectory() as work:
            ini = os.path.join(work, "sarnvel.ini")
            with open(ini, "w", newline="\r\n") as f:
                f.write(INI)
            record = os.path.join(work, "zincir.txt")
            with open(record, "wb") as f:
                f.write(b" " * 1022 + b"\r\n")
            conf = os.path.join(work, "loader.conf")
            with open(conf, "w") as f:
                f.write("timeout menu-force\n")
            stick = os.path.join(work, "stick.img")
            drive = make_fat_image(stick, 64 << 20, {"EFI/BOOT/BOOTX64.EFI": loader,
                                                     "sarnvel.ini": ini,
                                                     "EFI/Pelora/zincir.txt": record})
            other = os.path.join(work, "other.img")
            make_fat_image(other, 64 << 20, {"EFI/Baska/sdboot.efi": APPLICATION,
                                             "loader/loader.conf": conf}, label="BASKA",
                           disk_id=0x4241534B)

            with Boot([Disk(stick, "usb"), Disk(other, "nvme")], timeout=240, font=font) as vm:
                vm.pass_preamble(120)
                rows = wait_menu(vm, APP, 90)
                self.assertIsNotNone(rows, vm.serial_tail())
                vm.send_key("down")
                self.assertIsNotNone(wait_menu(vm, MISSING, 30), "\n".join(vm.screen_text()))
                vm.send_key("ret")

                rows = vm.wait_screen(NOT_FOUND, 60)
                if rows is None:
                    vm.quit()
                    self.fail(log_file(drive).decode("ascii", "replace"))
                text = "\n".join(r.strip() for r in rows)
                self.assertIn("\\EFI\\Yok\\yok.efi", text)
                self.assertRegex(text, r"\d+ aygit, [1-9]\d* bolum denendi, son durum 0x[0-9a-f]+")
                self.assertRegex(text, r"firmware'e geri verilen: [1-9]\d* sayfa")
                vm.send_key("ret")

                # The menu comes back with the failed entry highlighted.
                rows = wait_menu(vm, MISSING, 60)
                self.assertIsNotNone(rows, "\n".join(vm.screen_text()))
                vm.send_key("up")
                self.assertIsNotNone(wait_menu(vm, APP, 30), "\n".join(vm.screen_text()))
                mark = len(vm.serial_bytes)
                vm.send_key("ret")
                # systemd-boot keeps its menu on the screen (loader.conf), mirrored on the serial
                # port by the firmware's console, and never returns.
                shown = vm.wait_serial(SDBOOT_MENU, 90, since=mark)
                self.assertIsNotNone(shown, vm.serial_tail())
                after = vm.screen_text()
                vm.quit()

            self.assertNotIn("EFI uygulamasi baslatilamadi ya da geri dondu.",
                             "\n".join(after))
            data = log_file(drive)
            self.assertEqual(len(data), 1024)
            self.assertTrue(data.endswith(b"\r\n"))
            lines = data.rstrip(b" \r\n").decode("ascii").split("\r\n")
            kinds = [line.split(" ")[0] for line in lines]
            first = kinds.index("BULUNAMADI")
            for kind in ("BASLA", "BIRAK", "HARITA", "AYGIT", "DENE", "YUKLE"):
                self.assertIn(kind, kinds[:first], lines)
                self.assertIn(kind, kinds[first + 1:], lines)
            self.assertEqual(lines[0], "BASLA \\EFI\\Yok\\yok.efi bolum=-")
            self.assertIn("BASLA /EFI/Baska/sdboot.efi bolum=-", lines)
            # The application was loaded from the second disk's partition and started; MBR
            # partitions never ask the firmware for a boot entry.
            self.assertTrue(any(re.fullmatch(r"YUKLE \d+ 0x0", l) for l in lines), lines)
            self.assertTrue(any(re.fullmatch(r"BASLAT \d+", l) for l in lines), lines)
            self.assertFalse(any(l.startswith("FIRMWARE") for l in lines), lines)
            self.assertFalse(any(l.startswith("DONDU") for l in lines), lines)


if __name__ == "__main__":
    skips.main()
