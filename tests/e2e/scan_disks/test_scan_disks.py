#!/usr/bin/env python3
"""The installed-system scan on real UEFI firmware (OVMF) with many disks beside the stick: the
start stays unattended and reaches the menu.

1. Four large FAT32 disks (each big enough for the reader's full 256 KiB FAT cache) and one of
   them holding an installed system: the menu appears and lists the system.
2. A disk whose FAT32 boot sector says zero sectors per cluster, a disk whose partition entry
   runs past the disk's end, and a disk whose extended partition chain loops back on itself:
   the menu appears without any message box in between.

Every disk but the stick is an NVMe disk made at test time with mkfs.fat and mtools."""
import os
import struct
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from fat_image import PARTITION_START, SECTOR  # noqa: E402
from qemu_boot import Boot, Disk, GEN, OUT, make_fat_image  # noqa: E402
import skips  # noqa: E402

LOADER = os.path.join(OUT, "sarnefi.efi")
FONT = os.path.join(GEN, "font8x16.bin")

HEADING = "Isletim sistemini secin / Select the operating system:"
TITLE = "Canli / Live"
# What a message box shows on its status row.
MESSAGE_STATUS = "Devam: ENTER / Press ENTER to continue"

INI = """[SARNVEL]
DefaultOS=Canli
TimeOut=-1

[Display]
MinimalUI=Yes

[Operating Systems]
Canli="Canli / Live"

[PeloraTarama]
Options=/FASTDETECT

[Canli]
BootType=Windows2003
SystemPath=ramdisk(0)\\pelora
Options=/RDPATH=pelora.iso
"""
MIB = 1 << 20


def boot_sector_offset(drive: str) -> int:
    return int(drive.rsplit("@@", 1)[1])


def mbr_entry(kind: int, start: int, count: int, status: int = 0) -> bytes:
    return struct.pack("<B3sB3sII", status, b"\0\0\0", kind, b"\0\0\0", start, count)


def boot_record(entries) -> bytes:
    record = bytearray(SECTOR)
    for i, entry in enumerate(entries):
        record[446 + 16 * i:462 + 16 * i] = entry
    record[510:512] = b"\x55\xaa"
    return bytes(record)


class ScanDisks(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.path.exists(LOADER), LOADER)
        self.assertTrue(os.path.exists(FONT), FONT)
        self.work = tempfile.TemporaryDirectory(prefix="pb_scan_disks_")
        self.addCleanup(self.work.cleanup)
        ini = os.path.join(self.work.name, "sarnvel.ini")
        with open(ini, "w", newline="\r\n") as f:
            f.write(INI)
        self.stick = os.path.join(self.work.name, "stick.img")
        make_fat_image(self.stick, 64 * MIB, {"EFI/BOOT/BOOTX64.EFI": LOADER, "sarnvel.ini": ini})

    def path(self, name):
        return os.path.join(self.work.name, name)

    def menu(self, disks, timeout=240):
        """Boots the stick beside the disks; returns the screen rows once the menu is up, and
        whether a message box was seen on the way (looked for on every screendump)."""
        with Boot([Disk(self.stick, "usb")] + [Disk(d, "nvme") for d in disks],
                  timeout=timeout, font=FONT) as vm:
            vm.pass_preamble(120)
            box = False
            rows = None
            while vm.alive and vm.remaining > 5:
                rows = vm.screen_text()
                box = box or any(MESSAGE_STATUS in row for row in rows)
                if any(HEADING in row for row in rows) or box:
                    break
                vm.sleep(1)
            tail = vm.serial_tail()
            vm.quit()
        self.assertIsNotNone(rows, tail)
        return rows, box

    def test_large_fat_disks_leave_room_for_the_menu(self):
        kernel = self.path("ntoskrnl.exe")
        with open(kernel, "wb") as f:
            f.write(b"MZ" + bytes(510))
        disks = []
        for n in range(4):
            disk = self.path(f"big{n}.img")
            files = {"Pelora/system32/ntoskrnl.exe": kernel} if n == 3 else {"veri.txt": b"x"}
            make_fat_image(disk, 700 * MIB, files, label=f"BUYUK{n}", disk_id=0x42550000 + n)
            disks.append(disk)
        rows, box = self.menu(disks)
        screen = "\n".join(row.strip() for row in rows if row.strip())
        self.assertFalse(box, screen)
        self.assertIn(HEADING, screen)
        self.assertIn(TITLE, screen)
        self.assertIn("Kurulu Pelora - disk ", screen)
        self.assertIn(" bolum 1 / Installed", screen)

    def test_damaged_disks_are_refused_silently(self):
        # FAT32 boot sector with zero sectors per cluster (byte 13 of the volume).
        damaged = self.path("damaged.img")
        drive = make_fat_image(damaged, 64 * MIB, {"veri.txt": b"x"}, label="BOZUK",
                               disk_id=0x424F5A4B)
        with open(damaged, "r+b") as f:
            f.seek(boot_sector_offset(drive) + 13)
            f.write(b"\0")
        # A partition entry that runs past the end of a 16 MiB disk.
        beyond = self.path("beyond.img")
        with open(beyond, "wb") as f:
            f.truncate(16 * MIB)
            f.write(boot_record([mbr_entry(0x0C, PARTITION_START, 1 << 30)]))
        # An extended partition whose boot record links to itself.
        loop = self.path("loop.img")
        with open(loop, "wb") as f:
            f.truncate(16 * MIB)
            f.write(boot_record([mbr_entry(0x05, 2048, 8192)]))
            f.seek(2048 * SECTOR)
            f.write(boot_record([mbr_entry(0x0C, 64, 1024), mbr_entry(0x05, 0, 8192)]))
        rows, box = self.menu([damaged, beyond, loop])
        screen = "\n".join(row.strip() for row in rows if row.strip())
        self.assertFalse(box, screen)
        self.assertIn(HEADING, screen)
        self.assertIn(TITLE, screen)
        self.assertNotIn("Invalid FAT boot sector", screen)


if __name__ == "__main__":
    skips.main()
