#!/usr/bin/env python3
"""The deliverables are what the firmware and Windows expect: a PE32+ EFI application that
imports nothing, and a PE32+ amd64 GUI program that carries the signed loader, the default
configuration and the certificate as raw-data resources, with its manifest."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from pe import PeFile  # noqa: E402
import skips  # noqa: E402

SRC = os.environ.get("PELORA_SOURCE", os.path.join(os.path.dirname(__file__), "../../.."))
OUT = os.environ.get("PELORA_OUT", os.path.join(SRC, "build/out"))
GEN = os.environ.get("PELORA_GEN", os.path.join(SRC, "build/gen"))
RT_RCDATA, RT_MANIFEST = 10, 24


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Artifacts(unittest.TestCase):
    def test_loader_is_an_efi_application_without_imports(self):
        for name in ("sarnefi.efi", "BOOTX64.EFI"):
            pe = PeFile(read(os.path.join(OUT, name)))
            self.assertEqual(pe.magic, 0x20B, name)        # PE32+
            self.assertEqual(pe.machine, 0x8664, name)     # x86-64
            self.assertEqual(pe.subsystem, 10, name)       # EFI application
            self.assertEqual(pe.imports(), [], name)

    def test_bootx64_is_the_signed_loader(self):
        signed = PeFile(read(os.path.join(OUT, "BOOTX64.EFI")))
        security_rva, security_size = signed.dirs[4]
        self.assertGreater(security_size, 0, "BOOTX64.EFI carries no signature")

    def test_preparer_carries_the_boot_files_and_its_manifest(self):
        pe = PeFile(read(os.path.join(OUT, "PeloraBellek.exe")))
        self.assertEqual((pe.magic, pe.machine, pe.subsystem), (0x20B, 0x8664, 2))  # GUI
        res = pe.resources()
        self.assertEqual(res[(RT_RCDATA, "PB_BOOTX64")], read(os.path.join(OUT, "BOOTX64.EFI")))
        ini = res[(RT_RCDATA, "PB_SARNVEL")]
        self.assertEqual(ini, read(os.path.join(SRC, "preparer/resources/sarnvel.ini")))
        self.assertTrue(ini.startswith(b"[SARNVEL]\r\nDefaultOS=LiveImg_USB\r\n"))
        self.assertTrue(ini.endswith(b"/HAL=halmp.dll\r\n"))
        self.assertNotIn(b"\n", ini.replace(b"\r\n", b""))
        self.assertEqual(res[(RT_RCDATA, "PB_DER")], read(os.path.join(GEN, "keys/db.der")))
        manifest = res[(RT_MANIFEST, 1)].decode()
        self.assertIn('level="requireAdministrator"', manifest)
        self.assertIn("PerMonitorV2", manifest)
        # Static run-time: no mingw DLLs must travel with the program.
        for dll in pe.imports():
            self.assertNotRegex(dll.lower(), r"libstdc|libgcc|winpthread", dll)


if __name__ == "__main__":
    skips.main()
