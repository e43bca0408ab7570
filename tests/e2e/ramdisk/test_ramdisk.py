#!/usr/bin/env python3
"""The live entry on real UEFI firmware (OVMF): pelora-bellek prepare writes a stick with an
image of about 300 MiB made by xorriso and the default sarnvel.ini; choosing the live entry
loads the image into memory under the progress bar (screenshots in
build/test-artifacts/ramdisk), the loader's trace on the serial port shows the image's size,
and the system hive is read through "ramdisk(0)": the image carries random bytes in its place,
so the boot stops with the hive message that names the RAM disk's folder."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "prepare_boot"))
from qemu_boot import Boot, GEN, SOURCE  # noqa: E402
from test_prepare_boot import find_cli  # noqa: E402

ARTIFACTS = os.environ.get("PELORA_RAMDISK_ARTIFACTS",
                           os.path.join(SOURCE, "build", "test-artifacts", "ramdisk"))
FONT = os.path.join(GEN, "font8x16.bin")
MIB = 1 << 20

HEADING = "Isletim sistemini secin / Select the operating system:"
LOADING = "RAM disk yukleniyor / Loading RAM disk:"
HIVE_REFUSED = "Kayit dosyasi yuklenemedi / Could not load hive:"
HIVE_FOLDER = "ramdisk(0)\\pelora\\system32\\config\\"
PROGRESS = re.compile(r"RAM disk yukleniyor / Loading RAM disk: (\d+) / (\d+) MB")


class RamDisk(unittest.TestCase):
    def test_live_entry_loads_the_image_and_reads_the_hive(self):
        cli = find_cli()
        self.assertIsNotNone(cli, "pelora-bellek not built")
        self.assertTrue(os.path.exists(FONT), FONT)
        os.makedirs(ARTIFACTS, exist_ok=True)
        with tempfile.TemporaryDirectory() as work:
            tree = os.path.join(work, "tree")
            os.makedirs(os.path.join(tree, "pelora", "system32", "config"))
            hive = os.urandom(300001)
            with open(os.path.join(tree, "pelora", "system32", "config", "system"), "wb") as f:
                f.write(hive)
            with open(os.path.join(tree, "pelora", "system32", "ntoskrnl.exe"), "wb") as f:
                f.write(os.urandom(2 * MIB + 17))
            with open(os.path.join(tree, "pelora", "yer.bin"), "wb") as f:
                f.truncate(296 * MIB)  # the bulk of the image
            iso = os.path.join(work, "pelora.iso")
            subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-V", "PELORA", "-o", iso, tree],
                           check=True, capture_output=True)
            iso_bytes = os.path.getsize(iso)
            self.assertGreater(iso_bytes, 290 * MIB)

            stick = os.path.join(work, "stick.img")
            run = subprocess.run([cli, "prepare", stick, "--size", "8000000000", "--iso", iso,
                                  "--yes", "--no-check"], env=dict(os.environ, TMPDIR=work),
                                 capture_output=True, text=True, timeout=300)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            os.unlink(iso)

            with Boot([stick], timeout=420, usb=True, font=FONT) as vm:
                self.assertTrue(vm.wait_serial("[faz1]", 100), vm.serial_tail())
                if vm.wait_serial("Seciminiz (E/H)", 60):
                    vm.send_key("h")
                self.assertIsNotNone(vm.wait_screen(HEADING, 90), vm.serial_tail())
                vm.send_key("ret")

                rows = vm.wait_screen(LOADING, 120, interval=0.25)
                self.assertIsNotNone(rows, "\n".join(vm.screen_text()))
                vm.screendump(os.path.join(ARTIFACTS, "progress-1.png"))
                seen = [PROGRESS.search("\n".join(rows))]
                vm.sleep(1.2)
                later = vm.screen_text()
                vm.screendump(os.path.join(ARTIFACTS, "progress-2.png"))
                seen.append(PROGRESS.search("\n".join(later)))

                loaded = vm.wait_serial(re.compile(rb"\[ramdisk\] \d+ bytes at "), 300)
                self.assertIsNotNone(loaded, vm.serial_tail())
                done = vm.wait_screen(HIVE_REFUSED, 60)
                vm.screendump(os.path.join(ARTIFACTS, "after.png"))
                self.assertIsNotNone(done, "\n".join(vm.screen_text()))
                serial = vm.serial
                vm.quit()

        total = iso_bytes >> 20
        for match in filter(None, seen):
            self.assertEqual(int(match.group(2)), total, match.group(0))
        self.assertIsNotNone(seen[0], "\n".join(rows))
        self.assertIn("[ramdisk] %d bytes at " % iso_bytes, serial)
        self.assertIn(HIVE_FOLDER, "\n".join(done))


if __name__ == "__main__":
    unittest.main(verbosity=2)
