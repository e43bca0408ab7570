#!/usr/bin/env python3
"""pelora-bellek check IMAGE runs the loader's boot path over the image and says whether the
loader could boot it; prepare runs the same check first and refuses such an image before it
touches the target, unless --no-check is given."""
import hashlib
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import nt_system  # noqa: E402

CLI = os.environ.get("PELORA_BELLEK", "")
SYSTEM32 = "ramdisk(0)\\pelora\\system32\\"
BOOTABLE = "Önyükleyici bu imajı açabilir."
NOT_BOOTABLE = "Önyükleyici bu imajı açamaz: "
KERNEL_FAILED = "Cekirdek yuklenemedi. / Error loading the kernel."


class BootCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(CLI, os.X_OK):
            raise AssertionError("PELORA_BELLEK names no pelora-bellek program: %r" % CLI)
        cls.dir = tempfile.TemporaryDirectory()
        cls.work = cls.dir.name
        cls.images = {}
        for name, drop in [("good", []), ("no_hal", ["system32/halmp.dll"]),
                           ("no_driver", ["system32/drivers/a.sys"]),
                           ("no_hive", ["system32/config/SYSTEM"])]:
            iso = os.path.join(cls.work, name + ".iso")
            nt_system.build(os.path.join(cls.work, name), drop, iso)
            cls.images[name] = iso

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def run_cli(self, *args):
        env = dict(os.environ, TMPDIR=self.work)
        return subprocess.run([CLI] + list(args), capture_output=True, text=True, env=env,
                              timeout=120)

    def test_a_good_image_prints_load_order_and_driver_list(self):
        r = self.run_cli("check", self.images["good"])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(lines[-1], BOOTABLE)
        modules = [line.split()[1:3] for line in lines if line.startswith("module ")]
        self.assertEqual(modules, [
            ["ntoskrnl.exe", SYSTEM32 + "ntkrnlmp.exe"], ["hal.dll", SYSTEM32 + "halmp.dll"],
            ["kdcom.dll", SYSTEM32 + "kdcom.dll"], ["bootvid.dll", SYSTEM32 + "lfbbvid.dll"],
            ["B.sys", "B.sys"], ["A.sys", "A.sys"],
            ["util.dll", SYSTEM32 + "drivers\\util.dll"], ["c.sys", "c.sys"],
            ["cdfs.sys", "cdfs.sys"], ["D.sys", "D.sys"]])
        drivers = [line.split()[2] for line in lines if line.startswith("driver ")]
        self.assertEqual(drivers, ["B", "A", "C", "cdfs", "D"])
        self.assertIn("driver 4 cdfs System32\\Drivers\\cdfs.sys group '' tag 0xffffffff "
                      "error-control 3", lines)
        self.assertIn("options FASTDETECT MININT PELORAATLA=e1dexpress,plrtw88 RDPATH=pelora.iso "
                      "RDEXPORTASCD SMPA3 SISTEMCPU0 KERNEL=ntkrnlmp.exe HAL=halmp.dll", lines)
        self.assertFalse([line for line in lines if line.startswith("message ")])

    def test_defects_give_the_loaders_messages(self):
        cases = [
            ("no_hal", 1, ["message Yuklenemedi / Could not load: / halmp.dll",
                           "message " + KERNEL_FAILED],
             NOT_BOOTABLE + "Yuklenemedi / Could not load: / halmp.dll / " + KERNEL_FAILED),
            ("no_driver", 0, ["message Acilis surucusu yuklenemedi / Cannot load boot driver: / "
                              "'System32\\Drivers\\A.sys'"], BOOTABLE),
            ("no_hive", 1, ["message Kayit dosyasi yuklenemedi / Could not load hive: / "
                            "ramdisk(0)\\pelora\\system32\\config\\"], None),
        ]
        for name, code, messages, verdict in cases:
            with self.subTest(name):
                r = self.run_cli("check", self.images[name])
                self.assertEqual(r.returncode, code, r.stdout + r.stderr)
                printed = [line for line in r.stdout.splitlines() if line.startswith("message ")]
                for wanted, line in zip(messages, printed):
                    self.assertTrue(line.startswith(wanted), line)
                self.assertEqual(len(printed), len(messages), printed)
                last = r.stdout.splitlines()[-1]
                if verdict:
                    self.assertEqual(last, verdict)
                else:
                    self.assertTrue(last.startswith(NOT_BOOTABLE), last)

    def test_prepare_refuses_an_image_the_loader_cannot_boot(self):
        target = os.path.join(self.work, "stick.img")
        with open(target, "wb") as f:
            f.write(b"\x5a" * (4 << 20))
        before = hashlib.sha256(open(target, "rb").read()).hexdigest()
        r = self.run_cli("prepare", target, "--iso", self.images["no_hal"], "--yes")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("bellek değiştirilmedi", r.stderr)
        self.assertIn("Yuklenemedi / Could not load: / halmp.dll", r.stderr)
        self.assertEqual(hashlib.sha256(open(target, "rb").read()).hexdigest(), before)
        fresh = os.path.join(self.work, "fresh.img")
        r = self.run_cli("prepare", fresh, "--size", "8000000000", "--iso",
                         self.images["no_hal"], "--yes")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertFalse(os.path.exists(fresh), "no target is made for a refused image")

    def test_prepare_writes_a_bootable_image_and_no_check_skips_the_check(self):
        for iso, extra in [(self.images["good"], []), (self.images["no_hal"], ["--no-check"])]:
            with self.subTest(os.path.basename(iso)):
                stick = os.path.join(self.work, "ok.img")
                if os.path.exists(stick):
                    os.remove(stick)
                r = self.run_cli("prepare", stick, "--size", "8000000000", "--iso", iso, "--yes",
                                 *extra)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertIn("Razada hazır.", r.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
