#!/usr/bin/env python3
"""The setup boot path on real UEFI firmware (OVMF): pelora-bellek prepare writes a stick with
the probe system's installation medium (tools/probe-os/make_iso.py --setup: txtsetup.sif,
SETUPREG.HIV, the drivers listed in [SourceDisksFiles.amd64] and [SourceDisksFiles]); its
sarnvel.ini is replaced by one whose default entry is a "PeloraSetup" entry. Choosing it loads
the image into memory, reads txtsetup.sif and the setup hive through "ramdisk(0)" and enters the
probe kernel, which finds the setup block marked as a setup boot with the boot device's name in
its first field and the medium's drivers in its boot driver list, and reports OK."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "prepare_boot"))
from qemu_boot import Boot, GEN, OUT, SOURCE  # noqa: E402
from test_prepare_boot import find_cli  # noqa: E402

FONT = os.path.join(GEN, "font8x16.bin")
MAKE_ISO = os.path.join(SOURCE, "tools", "probe-os", "make_iso.py")
TREE = os.path.join(OUT, "probe-os")

HEADING = "Isletim sistemini secin / Select the operating system:"
SARNVEL_INI = (
    "[SARNVEL]\r\n"
    "DefaultOS=Kurulum\r\n"
    "TimeOut=30\r\n"
    "\r\n"
    "[Display]\r\n"
    "TitleText=Pelora Kurulum / Setup\r\n"
    "MinimalUI=Yes\r\n"
    "\r\n"
    "[Operating Systems]\r\n"
    "Kurulum=\"Pelora Kurulumu / Pelora Setup\"\r\n"
    "\r\n"
    "[Kurulum]\r\n"
    "BootType=PeloraSetup\r\n"
    "SystemPath=ramdisk(0)\\pelora\r\n"
    "Options=/RDPATH=pelora.iso /SOS\r\n"
)
CHECKS = ["block", "load-order", "imports", "setup-block", "boot-drivers", "memory-descriptors",
          "pages-in-use", "hive", "nls", "ramdisk", "arc-names", "options", "extension",
          "pointers"]


class SetupBoot(unittest.TestCase):
    def test_setup_entry_boots_the_probe_kernel_with_the_setup_block(self):
        cli = find_cli()
        self.assertIsNotNone(cli, "pelora-bellek not built")
        self.assertTrue(os.path.exists(FONT), FONT)
        with tempfile.TemporaryDirectory(prefix="pelora-setup-") as work:
            iso = os.path.join(work, "pelora.iso")
            subprocess.run([sys.executable, MAKE_ISO, "--tree", TREE, "--setup", iso],
                           check=True, timeout=120)
            stick = os.path.join(work, "stick.img")
            # --no-check: the preparer's check boots the default live entry, which this medium
            # (no ntkrnlmp.exe) does not serve; the setup entry replaces it below.
            run = subprocess.run([cli, "prepare", stick, "--size", "2000000000", "--iso", iso,
                                  "--yes", "--no-check"], env=dict(os.environ, TMPDIR=work),
                                 capture_output=True, text=True, timeout=300)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            ini = os.path.join(work, "sarnvel.ini")
            with open(ini, "w", newline="") as f:
                f.write(SARNVEL_INI)
            subprocess.run(["mcopy", "-o", "-i", stick + "@@1M", ini, "::/sarnvel.ini"],
                           check=True, env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))

            with Boot([stick], timeout=360, usb=True, memory=1024, font=FONT) as vm:
                self.assertTrue(vm.wait_serial("[faz1]", 100), vm.serial_tail())
                if vm.wait_serial("Seciminiz (E/H)", 60):
                    vm.send_key("h")
                self.assertIsNotNone(vm.wait_screen(HEADING, 90), vm.serial_tail())
                vm.send_key("ret")
                result = vm.wait()
            serial = result.serial_plain
            for check in CHECKS:
                self.assertIn(f"PROBE {check}: OK", serial, serial[-4000:])
            self.assertIn("PROBE setup-block: OK marker 1 device ramdisk(0)", serial)
            self.assertIn("PROBE boot-drivers: OK probea[/ffffffff] probec[/ffffffff] "
                          "probeb[/ffffffff] cdfs[Boot File System/ffffffff]", serial)
            # The entry's options first, then the medium's, without slashes.
            self.assertIn("PROBE options: OK RDPATH=pelora.iso SOS NOGUIBOOT FASTDETECT", serial)
            self.assertIn("PROBE VERDICT: OK", serial)
            self.assertEqual((result.ended_by, result.exit_code), ("debug-exit", 0x10),
                             serial[-2000:])


if __name__ == "__main__":
    unittest.main(verbosity=2)
