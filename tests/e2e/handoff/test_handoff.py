#!/usr/bin/env python3
"""The hand-off on OVMF: the test application (build/gen/tests/handoff_smoke.efi) starts the
loader's memory manager, finishes a minimal loader block, leaves the boot services and enters
its own small kernel on the page tables and descriptor tables the loader built. The kernel
writes one line per check to COM1 and ends QEMU through isa-debug-exit: 0x10 when every check
passed."""
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from qemu_boot import Boot, GEN, make_fat_image  # noqa: E402

APPLICATION = os.path.join(GEN, "tests", "handoff_smoke.efi")
DEBUG_APPLICATION = os.path.join(GEN, "tests", "handoff_smoke_debug.efi")
CHECKS = ["block", "interrupts", "cr3-recursive", "gdt", "tr", "shared-user-data",
          "memory-descriptors", "pages-in-use", "arc-names", "options", "disk-records",
          "hardware-tree", "extension", "pointers"]


class HandOff(unittest.TestCase):
    def test_kernel_entered_on_the_loaders_tables(self):
        self.assertTrue(os.path.isfile(APPLICATION), f"{APPLICATION} missing (uefi part)")
        with tempfile.TemporaryDirectory(prefix="pelora-handoff-") as work:
            disk = os.path.join(work, "stick.img")
            make_fat_image(disk, 64 << 20, {"EFI/BOOT/BOOTX64.EFI": APPLICATION})
            for memory in (512, 4096):
                with self.subTest(memory=memory):
                    with Boot([disk], timeout=150, usb=True, memory=memory) as vm:
                        result = vm.wait()
                    serial = result.serial_plain
                    self.assertIn("PROBE smoke: handing off", serial)
                    for check in CHECKS:
                        self.assertIn(f"PROBE {check}: OK", serial, f"{memory} MiB\n{serial}")
                    self.assertIn("PROBE VERDICT: OK", serial)
                    self.assertNotIn("[0283]", serial)
                    self.assertIn("PROBE options: OK SOS", serial)
                    # The stick's signature record, copied by phase 1.
                    self.assertIn("PROBE disk-records: OK 1 records", serial)
                    self.assertEqual((result.ended_by, result.exit_code), ("debug-exit", 0x10),
                                     serial[-2000:])

    def test_debug_boot_traces_the_last_steps(self):
        self.assertTrue(os.path.isfile(DEBUG_APPLICATION), f"{DEBUG_APPLICATION} missing")
        with tempfile.TemporaryDirectory(prefix="pelora-handoff-") as work:
            disk = os.path.join(work, "stick.img")
            make_fat_image(disk, 64 << 20, {"EFI/BOOT/BOOTX64.EFI": DEBUG_APPLICATION})
            with Boot([disk], timeout=150, usb=True, memory=512) as vm:
                result = vm.wait()
            serial = result.serial_plain
            for line in ("Pelora cekirdek hata ayiklama kipi: COM portuna bir hata ayiklayici "
                         "baglayin.", "Pelora kernel debug mode - Morvek Ruzodov Ltd. Sti.",
                         "[0283] ekran ", "[0283] ramdisk 0000000000000000 +0",
                         "[0283] yayilan ", "[0283] 1 makine hazirligi",
                         "[0283] 2 bellek duzeni", "[0283] 3 islemci baglami (CR3) -> cekirdek",
                         "PROBE options: OK DEBUG SOS", "PROBE VERDICT: OK"):
                self.assertIn(line, serial, serial[-3000:])
            self.assertLess(serial.index("[0283] 3 islemci"), serial.index("PROBE smoke kernel"))
            self.assertEqual((result.ended_by, result.exit_code), ("debug-exit", 0x10))


if __name__ == "__main__":
    unittest.main(verbosity=2)
