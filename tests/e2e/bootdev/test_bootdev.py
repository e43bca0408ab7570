#!/usr/bin/env python3
"""Boot device matching on real UEFI firmware (OVMF): a stick formatted by pelora-bellek format,
attached as USB storage, beside a fixed NVMe disk that carries a FAT volume of its own.

The fixed disk is disk 0 and the stick disk 1 whatever the firmware's order, so BootPath is
multi(0)disk(0)rdisk(1)partition(1): with the stick's sarnvel.ini the menu shows the stick's
entry, not the one in the fixed disk's sarnvel.ini. With the stick's sarnvel.ini removed, the
diagnostic dump appears on the serial port: the boot handle matched, the ARC path of rdisk(1),
the fixed disk's partition marked as the one that carries sarnvel.ini, and the SONUC line that
says so."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "prepare_boot"))
from qemu_boot import (Boot, Disk, GEN, OUT, decode_serial, make_fat_image,  # noqa: E402
                       strip_ansi)
from test_prepare_boot import find_cli  # noqa: E402
import skips  # noqa: E402

MIB = 1 << 20

STICK_TITLE = "Cubuktaki giris / Stick entry"
FIXED_TITLE = "Sabit diskteki giris / Fixed disk entry"


def ini(key, title):
    return ("[SARNVEL]\nDefaultOS=%s\nTimeOut=-1\n\n[Display]\nMinimalUI=Yes\n\n"
            "[Operating Systems]\n%s=\"%s\"\n\n[%s]\nBootType=Windows2003\n"
            "SystemPath=ramdisk(0)\\pelora\nOptions=/RDPATH=pelora.iso\n" % (key, key, title, key))


def mtools(*argv):
    subprocess.run(list(argv), check=True, capture_output=True,
                   env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))


class BootDevice(unittest.TestCase):
    def boot(self, stick, fixed):
        """One start (the stick is an 8 GB sparse image: the formatter wants 4 GB or more); returns the Boot object after the enrollment offer was declined."""
        vm = Boot([Disk(stick, "usb"), Disk(fixed, "nvme")], timeout=150,
                  font=os.path.join(GEN, "font8x16.bin"))
        vm.start()
        self.addCleanup(vm.close)
        vm.pass_preamble()
        return vm

    def test_stick_is_rdisk1_and_the_dump_tells_why_the_ini_is_missing(self):
        cli = find_cli()
        self.assertIsNotNone(cli, "pelora-bellek not built")
        loader = os.path.join(OUT, "sarnefi.efi")
        self.assertTrue(os.path.exists(loader), loader)
        with tempfile.TemporaryDirectory() as work:
            stick = os.path.join(work, "stick.img")
            run = subprocess.run([cli, "format", stick, "--size", "8000000000", "--yes"],
                                 capture_output=True, text=True, timeout=120,
                                 env=dict(os.environ, TMPDIR=work))
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            volume = "%s@@%d" % (stick, MIB)
            stick_ini = os.path.join(work, "stick.ini")
            with open(stick_ini, "w", newline="\r\n") as f:
                f.write(ini("Cubuk", STICK_TITLE))
            mtools("mmd", "-i", volume, "::/EFI", "::/EFI/BOOT")
            mtools("mcopy", "-i", volume, loader, "::/EFI/BOOT/BOOTX64.EFI")
            mtools("mcopy", "-i", volume, stick_ini, "::/sarnvel.ini")

            fixed_ini = os.path.join(work, "fixed.ini")
            with open(fixed_ini, "w", newline="\r\n") as f:
                f.write(ini("Sabit", FIXED_TITLE))
            fixed = os.path.join(work, "fixed.img")
            make_fat_image(fixed, 64 * MIB, {"sarnvel.ini": fixed_ini}, label="SABIT")

            # 1. The configuration comes from BootPath: the stick's partition 1.
            vm = self.boot(stick, fixed)
            rows = vm.wait_screen(STICK_TITLE, 60)
            self.assertIsNotNone(rows, vm.serial_tail())
            self.assertFalse(any(FIXED_TITLE in r for r in rows), "\n".join(rows))
            vm.quit()

            # 2. Without it, the configuration's own message, then (after a key) the dump.
            mtools("mdel", "-i", volume, "::/sarnvel.ini")
            vm = self.boot(stick, fixed)
            self.assertIsNotNone(vm.wait_screen("sarnvel.ini acilamadi", 60), vm.serial_tail())
            vm.send_key("spc")
            self.assertTrue(vm.wait_serial("Devam icin bir tusa basin (45 sn)", 60),
                            vm.serial_tail())
            vm.send_key("spc")
            vm.sleep(1)
            serial = decode_serial(strip_ansi(vm.serial_bytes))
            lines = [l.rstrip("\r") for l in serial.split("\n")]
            vm.quit()
            dump = lines[next(i for i, l in enumerate(lines) if "BULUNAMADI" in l):]
            text = "\n".join(dump)
            self.assertIn("ARC yolu: multi(0)disk(0)rdisk(1)  surucu=0x81 bolum=0x00", dump, text)
            self.assertTrue(any(re.fullmatch(r"Acilis tutamac: handles\[\d+\] ile ESLISTI", l)
                                for l in dump), text)
            self.assertTrue(any(re.match(r"Aygit yolu: .*USB\(3[0-9a-f]{2}\) HD\(1\)", l)
                                for l in dump), text)
            boot_row = [l for l in dump if l.endswith(" [acilis]")]
            self.assertEqual(len(boot_row), 1, text)
            self.assertRegex(boot_row[0], r"^#\d+ LP=1 RM=1 BS=512 7628MB FAT=VAR ini=yok")
            carrier = [l for l in dump if "ini=VAR <== BURADA" in l]
            self.assertEqual(len(carrier), 1, text)
            self.assertRegex(carrier[0], r"^#\d+ LP=1 RM=0 BS=512 63MB FAT=VAR")
            number = re.match(r"#(\d+) ", carrier[0]).group(1)
            self.assertIn("SONUC: ini #%s aygitinda VAR ama acilis baska aygiti secti." % number,
                          dump, text)


if __name__ == "__main__":
    skips.main()
