#!/usr/bin/env python3
"""pelora-bellek prepare on an 8 GB image file with a small ISO made here: the result passes
fsck.fat, mtools reads every file back identical to the image and the three built-in boot files,
and OVMF boots the loader that the stick carries (its own FAT driver reads what we wrote)."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from qemu_boot import Boot, GEN, OUT, SOURCE  # noqa: E402
import skips  # noqa: E402

MIB = 1 << 20


def find_cli():
    """The command line preparer in the one program folder of the build (PELORA_OUT). A missing
    program is a broken build, not a reason to skip: the check fails."""
    cli = os.path.join(OUT, "pelora-bellek")
    if not os.access(cli, os.X_OK):
        raise AssertionError(f"{cli} has not been built")
    return cli


def copy_sparse(src, offset, length, dst):
    """Bytes [offset, offset+length) of a sparse file into a new sparse file (data extents only)."""
    with open(src, "rb") as s, open(dst, "wb") as d:
        d.truncate(length)
        fd = s.fileno()
        pos, end = offset, offset + length
        while pos < end:
            try:
                data = os.lseek(fd, pos, os.SEEK_DATA)
            except OSError:
                break
            if data >= end:
                break
            hole = min(os.lseek(fd, data, os.SEEK_HOLE), end)
            s.seek(data)
            d.seek(data - offset)
            left = hole - data
            while left:
                chunk = s.read(min(left, 8 * MIB))
                d.write(chunk)
                left -= len(chunk)
            pos = hole


class PrepareBoot(unittest.TestCase):
    def test_prepared_image_checks_and_boots(self):
        cli = find_cli()
        self.assertIsNotNone(cli, "pelora-bellek not built")
        with tempfile.TemporaryDirectory() as work:
            tree = os.path.join(work, "tree")
            os.makedirs(os.path.join(tree, "pelora"))
            with open(os.path.join(tree, "pelora", "ntoskrnl.exe"), "wb") as f:
                f.write(os.urandom(3 * MIB + 123))
            iso = os.path.join(work, "some.iso")
            subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-V", "PELORA", "-o", iso, tree],
                           check=True, capture_output=True)
            stick = os.path.join(work, "stick.img")
            env = dict(os.environ, TMPDIR=work)
            run = subprocess.run([cli, "prepare", stick, "--size", "8000000000", "--iso", iso,
                                  "--yes", "--no-check"], env=env, capture_output=True, text=True, timeout=300)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            self.assertIn("Razada hazır.", run.stdout)

            with open(os.path.join(work, "Pelora", "zazize_vovorovizuz.log"), encoding="utf-8", newline="") as f:
                log = f.read()
            order = ["kullanici onayladi", "is parcacigi baslatildi", "is basladi: disk ",
                     "bicimlendirme basliyor", "disk: ", "birim: ",
                     "BITTI: bellek hazir ve dogrulandi", "is bitti; hata=\r\n"]
            at = 0
            for text in order:
                found = log.find(text, at)
                self.assertGreaterEqual(found, 0, text + "\n" + log)
                at = found

            part = os.path.join(work, "part.img")
            length = os.path.getsize(stick) - MIB
            length -= length % MIB
            copy_sparse(stick, MIB, length, part)
            fsck = subprocess.run(["fsck.fat", "-n", part], capture_output=True, text=True)
            self.assertEqual(fsck.returncode, 0, fsck.stdout + fsck.stderr)
            self.assertNotIn("will be", fsck.stdout)  # no fixes proposed

            expected = {
                "pelora.iso": iso,
                "EFI/BOOT/BOOTX64.EFI": os.path.join(OUT, "BOOTX64.EFI"),
                "sarnvel.ini": os.path.join(SOURCE, "preparer/resources/sarnvel.ini"),
                "Pelora_Onyukleyici_2026.der": os.path.join(GEN, "keys/db.der"),
            }
            env_m = dict(os.environ, MTOOLS_SKIP_CHECK="1")
            for name, want in expected.items():
                got = os.path.join(work, "got_" + os.path.basename(name))
                subprocess.run(["mcopy", "-n", "-i", stick + "@@1M", "::" + name, got],
                               check=True, env=env_m, capture_output=True)
                with open(got, "rb") as a, open(want, "rb") as b:
                    self.assertEqual(a.read(), b.read(), name)
            listing = subprocess.run(["mdir", "-i", stick + "@@1M", "::"], env=env_m,
                                     capture_output=True, text=True, check=True).stdout
            self.assertIn("PELORA", listing)  # the volume label

            with Boot([stick], timeout=240, usb=True) as vm:
                self.assertTrue(vm.wait_serial("Starting sarnvel from UEFI", 120),
                                vm.serial_tail())
                vm.pass_preamble(120)


if __name__ == "__main__":
    skips.main()
