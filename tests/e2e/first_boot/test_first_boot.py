#!/usr/bin/env python3
"""The signed loader, alone on a FAT32 stick, starts on real UEFI firmware (OVMF): its entry
message reaches the console, its own mark reaches COM1. The stick holds no sarnvel.ini, so the loader then shows its
device matching dump, which also goes to COM1.

A fresh OVMF variable store is in Setup Mode, so the loader first offers to install its
Secure Boot keys; the test declines with "h"."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from qemu_boot import Boot, OUT, make_fat_image  # noqa: E402
import skips  # noqa: E402



class FirstBoot(unittest.TestCase):
    def test_entry_messages_on_serial(self):
        loader = os.path.join(OUT, "BOOTX64.EFI")
        self.assertTrue(os.path.exists(loader), loader)
        with tempfile.TemporaryDirectory() as work:
            image = os.path.join(work, "stick.img")
            make_fat_image(image, 64 * 1024 * 1024, {"EFI/BOOT/BOOTX64.EFI": loader})
            with Boot([image], timeout=120, usb=True) as vm:
                vm.pass_preamble()
                # "Cannot open sarnvel.ini" waits for a key before the dump.
                rows = vm.wait_screen("Cannot open sarnvel.ini; re-install the loader.", 60)
                self.assertIsNotNone(rows, vm.serial_tail())
                self.assertIn("Bir tusa basin / Press any key", "\n".join(rows))
                vm.send_key("ret")
                found = vm.wait_serial("SONUC: hicbir aygitta sarnvel.ini yok", 60)
                serial = vm.serial
                vm.quit()
            entry = serial.find("UEFI EntryPoint: Starting sarnvel from UEFI")
            self.assertGreaterEqual(entry, 0, serial[-2000:])
            self.assertGreater(serial.find("[faz1]"), entry)
            self.assertTrue(found, serial[-2000:])
            self.assertIn("Acilis tutamac: handles[", serial)


if __name__ == "__main__":
    skips.main()
