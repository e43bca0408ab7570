#!/usr/bin/env python3
"""The boot menu on real UEFI firmware (OVMF) lists an installed Pelora system found on a second
disk, and the start counter falls back to the recovery entry.

The stick holds the loader, a sarnvel.ini with a default entry (Ana), a recovery entry (Yedek)
and the scan section, and the record file EFI\\Pelora\\acilis.txt. The second disk (NVMe) holds
one FAT partition with \\Pelora\\system32\\ntoskrnl.exe. Each run starts the default entry with
ENTER; its boot fails (there is no image on the stick), which is enough: the record is written
before the boot. After two such runs the third run highlights Yedek under the recovery heading.
The record is read back from the stick image after every run."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from qemu_boot import Boot, Disk, GEN, OUT, make_fat_image  # noqa: E402
import skips  # noqa: E402


HEADING = "Isletim sistemini secin / Select the operating system:"
RECOVERY = "Ana sistem 2 kez acilamadi: bilinen saglam kopya secildi / Recovery selected"
INSTALLED = re.compile(r"^\s*Kurulu Pelora - disk \d+ bolum 1 / Installed\s*$")

INI = """[SARNVEL]
DefaultOS=Ana
KurtarmaOS=Yedek
TimeOut=30

[Display]
MinimalUI=Yes

[Operating Systems]
Ana="Ana sistem / Main"
Yedek="Yedek kopya / Known good"

[PeloraTarama]

[Ana]
BootType=Windows2003
SystemPath=ramdisk(0)\\pelora
Options=/RDPATH=pelora.iso

[Yedek]
BootType=Windows2003
SystemPath=ramdisk(0)\\pelora
Options=/RDPATH=pelora.iso
"""
RECORD = b"SAYAC=0\r\n".ljust(126, b" ") + b"\r\n"


def record(drive: str) -> bytes:
    return subprocess.run(["mtype", "-i", drive, "::/EFI/Pelora/acilis.txt"], check=True,
                          capture_output=True, env=dict(os.environ, MTOOLS_SKIP_CHECK="1")).stdout


class OsList(unittest.TestCase):
    def start(self, stick, system, drive, font):
        """One start of the loader; returns the menu rows and starts the highlighted entry.
        QEMU is stopped once the record on the stick has changed."""
        with Boot([Disk(stick, "usb"), Disk(system, "nvme")], timeout=150, font=font) as vm:
            vm.pass_preamble()
            rows = vm.wait_screen("Yedek kopya / Known good", 60)
            self.assertIsNotNone(rows, vm.serial_tail())
            before = record(drive)
            vm.send_key("ret")
            end = vm.elapsed + 60
            while vm.alive and vm.elapsed < end and record(drive) == before:
                vm.sleep(0.5)
            vm.quit()
        return rows

    def test_scan_and_counter(self):
        loader = os.path.join(OUT, "sarnefi.efi")
        font = os.path.join(GEN, "font8x16.bin")
        self.assertTrue(os.path.exists(loader), loader)
        with tempfile.TemporaryDirectory() as work:
            ini = os.path.join(work, "sarnvel.ini")
            with open(ini, "w", newline="\r\n") as f:
                f.write(INI)
            rec = os.path.join(work, "acilis.txt")
            with open(rec, "wb") as f:
                f.write(RECORD)
            kernel = os.path.join(work, "ntoskrnl.exe")
            with open(kernel, "wb") as f:
                f.write(b"MZ" + bytes(510))
            stick = os.path.join(work, "stick.img")
            drive = make_fat_image(stick, 64 << 20, {"EFI/BOOT/BOOTX64.EFI": loader,
                                                     "sarnvel.ini": ini,
                                                     "EFI/Pelora/acilis.txt": rec})
            system = os.path.join(work, "system.img")
            make_fat_image(system, 64 << 20, {"Pelora/system32/ntoskrnl.exe": kernel},
                           label="SISTEM", disk_id=0x53495354)

            rows = self.start(stick, system, drive, font)
            text = [r.rstrip() for r in rows]
            self.assertIn(HEADING, text)
            listed = [r for r in text if r.strip()]
            self.assertTrue(any(INSTALLED.match(r) for r in listed), "\n".join(text))
            self.assertTrue(record(drive).startswith(b"SAYAC=1\r\nSON=Ana\r\nVARSAYILAN=Ana\r\n"))
            self.assertEqual(len(record(drive)), 128)

            self.start(stick, system, drive, font)
            self.assertTrue(record(drive).startswith(b"SAYAC=2\r\n"))

            rows = self.start(stick, system, drive, font)
            text = [r.rstrip() for r in rows]
            self.assertIn(RECOVERY, text)
            # The recovery entry was highlighted, so ENTER started it: the count stays.
            self.assertTrue(record(drive).startswith(b"SAYAC=2\r\nSON=Yedek\r\n"),
                            record(drive))


if __name__ == "__main__":
    skips.main()
