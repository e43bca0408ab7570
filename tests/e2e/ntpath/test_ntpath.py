#!/usr/bin/env python3
"""The NT boot path on real UEFI firmware (OVMF). pelora-bellek prepare writes a stick with the
default sarnvel.ini and an image of a small system built at test time (tests/support/nt_system.py)
that lacks hal.dll and one boot driver. The second live entry, which loads hal.dll, shows
"Yuklenemedi / Could not load:" hal.dll, then "Cekirdek yuklenemedi." and the menu comes back;
the default entry (halmp.dll) loads under the progress bar, reports the missing driver and goes
on to the kernel, whose entry says so on the serial port. Screenshots go to
build/test-artifacts/ntpath."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "prepare_boot"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import nt_system  # noqa: E402
from qemu_boot import Boot, GEN, SOURCE  # noqa: E402
from test_prepare_boot import find_cli  # noqa: E402

ARTIFACTS = os.environ.get("PELORA_NTPATH_ARTIFACTS",
                           os.path.join(SOURCE, "build", "test-artifacts", "ntpath"))
FONT = os.path.join(GEN, "font8x16.bin")

HEADING = "Isletim sistemini secin / Select the operating system:"
LOADING_HAL = "Yukleniyor / Loading: hal.dll..."
COULD_NOT_LOAD = "Yuklenemedi / Could not load:"
KERNEL_FAILED = "Cekirdek yuklenemedi."
DRIVER_FAILED = "Acilis surucusu yuklenemedi / Cannot load boot driver:"
DRIVERS_TEXT = "Acilis suruculeri / Loading boot drivers..."


class NtPath(unittest.TestCase):
    def boot_entry(self, vm, key, message, shot):
        """Moves the highlight with `key`, starts the entry and waits for the message box that
        holds `message`; its screen (saved as `shot`) as one text."""
        vm.send_key(key)
        vm.sleep(0.5)
        vm.send_key("ret")
        rows = vm.wait_screen(message, 240)
        vm.screendump(os.path.join(ARTIFACTS, shot))
        self.assertIsNotNone(rows, "\n".join(vm.screen_text()))
        return "\n".join(rows)

    def test_missing_hal_goes_back_and_missing_driver_goes_on(self):
        cli = find_cli()
        self.assertIsNotNone(cli, "pelora-bellek not built")
        self.assertTrue(os.path.exists(FONT), FONT)
        os.makedirs(ARTIFACTS, exist_ok=True)
        with tempfile.TemporaryDirectory() as work:
            iso = os.path.join(work, "pelora.iso")
            nt_system.build(os.path.join(work, "tree"),
                            ["system32/hal.dll", "system32/drivers/a.sys"], iso)
            stick = os.path.join(work, "stick.img")
            run = subprocess.run([cli, "prepare", stick, "--size", "8000000000", "--iso", iso,
                                  "--yes"], env=dict(os.environ, TMPDIR=work),
                                 capture_output=True, text=True, timeout=300)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

            with Boot([stick], timeout=480, usb=True, font=FONT) as vm:
                self.assertTrue(vm.wait_serial("[faz1]", 100), vm.serial_tail())
                if vm.wait_serial("Seciminiz (E/H)", 60):
                    vm.send_key("h")
                self.assertIsNotNone(vm.wait_screen(HEADING, 90), vm.serial_tail())

                # The second entry loads hal.dll, which the image lacks.
                text = self.boot_entry(vm, "down", COULD_NOT_LOAD, "hal-missing.png")
                self.assertIn("hal.dll", text[text.index(COULD_NOT_LOAD):])
                self.assertIn(LOADING_HAL, text)
                vm.send_key("ret")
                rows = vm.wait_screen(KERNEL_FAILED, 30)
                self.assertIsNotNone(rows, "\n".join(vm.screen_text()))
                self.assertIn("Error loading the kernel.", "\n".join(rows))
                vm.send_key("ret")
                self.assertIsNotNone(vm.wait_screen(HEADING, 60), "\n".join(vm.screen_text()))

                # The default entry: the missing driver is reported, the boot goes on.
                vm.sleep(1)
                text = self.boot_entry(vm, "up", DRIVER_FAILED, "driver-missing.png")
                self.assertIn("'System32\\Drivers\\A.sys'", text)
                self.assertIn(DRIVERS_TEXT, text)
                vm.send_key("ret")
                entered = vm.wait_serial(nt_system.KERNEL_BANNER, 120)
                vm.screendump(os.path.join(ARTIFACTS, "kernel.png"))
                self.assertTrue(entered, vm.serial_tail())
                vm.quit()


if __name__ == "__main__":
    unittest.main(verbosity=2)
