#!/usr/bin/env python3
"""The installed-system scan on real UEFI firmware (OVMF) with NTFS disks beside the stick.

The stick is made by pelora-bellek prepare (its default sarnvel.ini scans the disks). Beside it
lie two fixed disks, each with an MBR and one NTFS partition (type 0x07) made by mkntfs and
filled by ntfs_fill with \\Pelora\\system32\\ntoskrnl.exe, the file the scan looks for:
  - on the first, record 0 of the master file table has a torn update sequence, so the volume
    is damaged; its probe must stay silent: the loader goes straight to the menu, no box;
  - the second is sound: the menu lists it as an installed system.
Exactly one installed entry appears (the damaged volume is not taken for a system)."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "prepare_boot"))
from qemu_boot import Boot, Disk  # noqa: E402
from test_prepare_boot import GEN, find_cli  # noqa: E402

MIB = 1 << 20
HEADING = "Isletim sistemini secin / Select the operating system:"
INSTALLED = re.compile(r"Kurulu Pelora - disk (\d+) bolum 1 / Installed")
MESSAGES = ["Failed to read the Master File Table record.", "Master File Table"]


def find_fill():
    path = os.environ.get("NTFS_FILL", "")
    return path if path and os.access(path, os.X_OK) else None


def run(*args, stdin=None):
    result = subprocess.run(args, input=stdin, capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed:\n{result.stdout}{result.stderr}")
    return result.stdout


def ntfs_disk(work, name, fill, damaged):
    """A 48 MiB disk: an MBR with one NTFS partition from 1 MiB to the end."""
    volume = os.path.join(work, name + ".vol")
    size = 47 * MIB
    with open(volume, "wb") as f:
        f.truncate(size)
    run("mkntfs", "-F", "-q", "-Q", "-p", "2048", "-L", name.upper(), volume)
    kernel = os.path.join(work, name + ".kernel")
    with open(kernel, "wb") as f:
        f.write(b"MZ" + os.urandom(200000))
    run(fill, volume, stdin="dir\tPelora\ndir\tPelora/system32\n"
                            f"file\tPelora/system32/ntoskrnl.exe\t{kernel}\n")
    data = bytearray(open(volume, "rb").read())
    if damaged:
        boot = data[:512]
        cluster = int.from_bytes(boot[11:13], "little") * boot[13]
        record0 = int.from_bytes(boot[48:56], "little") * cluster
        data[record0 + 510] ^= 0x5A  # the first stride's check no longer matches
    disk = os.path.join(work, name + ".img")
    with open(disk, "wb") as f:
        mbr = bytearray(512)
        sectors = size // 512
        entry = bytes([0x00, 0, 0, 0, 0x07, 0, 0, 0]) + (2048).to_bytes(4, "little") + \
            sectors.to_bytes(4, "little")
        mbr[446:462] = entry
        mbr[440:444] = (0x4E544653 + damaged).to_bytes(4, "little")  # disk signature
        mbr[510:512] = b"\x55\xaa"
        f.write(mbr)
        f.seek(MIB)
        f.write(data)
    return disk


class NtfsScan(unittest.TestCase):
    def test_damaged_volume_is_silent_and_sound_one_is_listed(self):
        cli, fill = find_cli(), find_fill()
        self.assertIsNotNone(cli, "pelora-bellek not built")
        self.assertIsNotNone(fill, "ntfs_fill not built (NTFS_FILL)")
        font = os.path.join(GEN, "font8x16.bin")
        with tempfile.TemporaryDirectory() as work:
            tree = os.path.join(work, "tree", "pelora")
            os.makedirs(tree)
            with open(os.path.join(tree, "readme.txt"), "w") as f:
                f.write("Pelora\n")
            iso = os.path.join(work, "pelora.iso")
            run("xorriso", "-as", "mkisofs", "-quiet", "-V", "PELORA", "-o", iso,
                os.path.dirname(tree))
            stick = os.path.join(work, "stick.img")
            # The image holds no system the loader could boot: the scan is what is tested.
            prepared = subprocess.run([cli, "prepare", stick, "--size", "8000000000", "--iso",
                                       iso, "--yes", "--no-check"], env=dict(os.environ, TMPDIR=work),
                                      capture_output=True, text=True, timeout=300)
            self.assertEqual(prepared.returncode, 0, prepared.stdout + prepared.stderr)
            damaged = ntfs_disk(work, "hasarli", fill, True)
            sound = ntfs_disk(work, "saglam", fill, False)

            disks = [Disk(stick, "usb"), Disk(damaged, "nvme"), Disk(sound, "nvme")]
            with Boot(disks, timeout=200, font=font) as vm:
                self.assertTrue(vm.wait_serial("[faz1]", 120), vm.serial_tail())
                if vm.wait_serial("Seciminiz (E/H)", 30):
                    vm.send_key("h")
                rows = vm.wait_screen(HEADING, 90)
                screen = vm.screen_text() if rows is None else rows
                vm.quit()
            text = "\n".join(r.rstrip() for r in screen)
            self.assertIsNotNone(rows, "no menu; the screen:\n" + text)
            for message in MESSAGES:
                self.assertNotIn(message, text)
            installed = [r for r in screen if INSTALLED.search(r)]
            self.assertEqual(len(installed), 1, text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
