#!/usr/bin/env python3
"""The probe system's images are what the loader's image loader and the kernel's checks expect:
native PE32+ x86-64 images, the kernel relocatable with an entry point, importing from the HAL,
the transport and the video driver, and exporting one mark of its own and one forwarded to the
HAL; the HAL exporting one forwarded back to the kernel, which imports it; the boot drivers
importing both from the kernel; nothing importing anything else. The loader's own image loader
(pecheck) loads and binds them all. The ISO script puts them (the kernel and HAL also under the
multiprocessor names the live entries load), the data files and the SYSTEM hive on an ISO 9660
image, which `pelora-bellek check` accepts for every live entry."""
import os
import subprocess
import sys
import tempfile
import unittest

try:
    import hivex
    import pefile
except ImportError:
    # The system interpreter carries python3-pefile and hivex (scripts/deps.sh); another
    # python3 first on PATH may not.
    if sys.executable != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

SRC = os.environ.get("PELORA_SOURCE", os.path.join(os.path.dirname(__file__), "../../.."))
OUT = os.environ.get("PELORA_OUT", os.path.join(SRC, "build/out"))
HOST_BIN = os.environ.get("PELORA_HOST_BIN", os.path.join(SRC, "build/host"))
TREE = os.path.join(OUT, "probe-os")
SYSTEM = os.path.join(TREE, "pelora", "system32")

NATIVE = 1
DYNAMIC_BASE = 0x40
EXECUTABLE_IMAGE = 0x2
DLL = 0x2000


def load(name):
    path = os.path.join(SYSTEM, name)
    if not os.path.isfile(path):
        raise AssertionError(f"{path} missing: the uefi part builds the probe system")
    return pefile.PE(path)


def imports(pe):
    return {e.dll.decode().lower(): sorted(i.name.decode() for i in e.imports)
            for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}


def exports(pe):
    if not hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        return {}
    return {s.name.decode(): (s.forwarder.decode() if s.forwarder else None)
            for s in pe.DIRECTORY_ENTRY_EXPORT.symbols}


class ProbeImages(unittest.TestCase):
    ALL = ["ntoskrnl.exe", "hal.dll", "kdcom.dll", "bootvid.dll", "lfbbvid.dll",
           "drivers/probea.sys", "drivers/probeb.sys", "drivers/probec.sys"]

    def test_every_image_is_a_native_x64_executable_image(self):
        for name in self.ALL:
            pe = load(name)
            self.assertEqual(pe.OPTIONAL_HEADER.Magic, 0x20B, name)
            self.assertEqual(pe.FILE_HEADER.Machine, 0x8664, name)
            self.assertEqual(pe.OPTIONAL_HEADER.Subsystem, NATIVE, name)
            self.assertTrue(pe.FILE_HEADER.Characteristics & EXECUTABLE_IMAGE, name)

    def test_kernel_is_relocatable_imports_the_hal_and_exports_its_mark(self):
        pe = load("ntoskrnl.exe")
        self.assertFalse(pe.FILE_HEADER.Characteristics & DLL)
        self.assertTrue(pe.OPTIONAL_HEADER.DllCharacteristics & DYNAMIC_BASE)
        self.assertGreater(pe.OPTIONAL_HEADER.DATA_DIRECTORY[5].Size, 0, "no relocations")
        self.assertNotEqual(pe.OPTIONAL_HEADER.AddressOfEntryPoint, 0)
        self.assertEqual(imports(pe), {"hal.dll": ["HalKernelMark", "HalProbeMark"],
                                       "kdcom.dll": ["KdProbeMark"],
                                       "bootvid.dll": ["VidProbeMark"]})
        # Written with the DLL part HAL and no extension: the loader adds ".dll".
        self.assertEqual(exports(pe), {"KeProbeMark": None, "KeHalMark": "HAL.HalProbeMark"})
        body = bytes(pe.__data__)
        for text in (b"PROBE VERDICT: %s", b"boot-drivers", b"memory-descriptors",
                     b"shared-user-data", b"cr3-recursive", b"CD001", b"regf"):
            self.assertIn(text, body, text)

    def test_hal_transport_and_video_export_their_marks(self):
        # The HAL's forwarder names the kernel by its full module name (the loader splits at
        # the last dot), so it reaches ntoskrnl.exe, not an ntoskrnl.dll.
        self.assertEqual(exports(load("hal.dll")),
                         {"HalProbeMark": None, "HalKernelMark": "ntoskrnl.exe.KeProbeMark"})
        self.assertEqual(exports(load("kdcom.dll")), {"KdProbeMark": None})
        for video in ("bootvid.dll", "lfbbvid.dll"):
            self.assertEqual(exports(load(video)), {"VidProbeMark": None}, video)
            self.assertEqual(imports(load(video)), {}, video)

    def test_boot_drivers_import_the_kernel(self):
        for letter in "abc":
            pe = load(f"drivers/probe{letter}.sys")
            self.assertEqual(imports(pe), {"ntoskrnl.exe": ["KeHalMark", "KeProbeMark"]}, letter)
            self.assertNotEqual(pe.OPTIONAL_HEADER.AddressOfEntryPoint, 0, letter)

    def test_the_loaders_image_loader_binds_them(self):
        pecheck = os.path.join(HOST_BIN, "tools", "pecheck", "pecheck")
        self.assertTrue(os.path.isfile(pecheck), f"{pecheck} missing (host part)")
        run = subprocess.run([pecheck, SYSTEM] + self.ALL[:4] + self.ALL[5:],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        modules = [line.split()[1] for line in run.stdout.splitlines()
                   if line.startswith("module ")]
        self.assertEqual(modules, ["ntoskrnl.exe", "hal.dll", "kdcom.dll", "bootvid.dll",
                                   "drivers/probea.sys", "drivers/probeb.sys",
                                   "drivers/probec.sys"])
        slots = [line.split() for line in run.stdout.splitlines() if line.startswith("slot ")]
        for letter in "abc":
            bound = {s[4]: s[6].split("+")[0] for s in slots if s[1] == f"drivers/probe{letter}.sys"}
            # The forwarder resolves through the HAL.
            self.assertEqual(bound, {"KeHalMark": "hal.dll", "KeProbeMark": "ntoskrnl.exe"})


class ProbeIso(unittest.TestCase):
    def test_iso_holds_the_tree_and_the_data_files(self):
        with tempfile.TemporaryDirectory() as work:
            iso = os.path.join(work, "probe.iso")
            run = subprocess.run([sys.executable, os.path.join(SRC, "tools/probe-os/make_iso.py"),
                                  iso], capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(iso, "rb") as f:
                f.seek(32769)
                self.assertEqual(f.read(5), b"CD001")
            check = subprocess.run([os.path.join(OUT, "pelora-bellek"), "check", iso],
                                   capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
            self.assertIn("module ntoskrnl.exe ramdisk(0)\\pelora\\system32\\ntkrnlmp.exe",
                          check.stdout)
            self.assertIn("firmware INF", check.stdout)
            listing = subprocess.run(["xorriso", "-indev", iso, "-find", "/", "-type", "f"],
                                     capture_output=True, text=True, check=True).stdout
            files = {line.strip().strip("'") for line in listing.splitlines() if line.strip()}
            for name in ProbeImages.ALL:
                self.assertIn(f"/pelora/system32/{name}", files)
            for name in ("/pelora/AppPatch/drvmain.sdb", "/pelora/inf/biosinfo.inf",
                         "/pelora/system32/ntkrnlmp.exe", "/pelora/system32/halmp.dll",
                         "/pelora/system32/c_1252.nls", "/pelora/system32/c_437.nls",
                         "/pelora/system32/l_intl.nls"):
                self.assertIn(name, files)
            self.assertIn("/pelora/system32/config/SYSTEM", files)
            # The hive as the loader and hivex read it: the probe's boot drivers with their
            # groups and tags, the group and tag orders.
            hive = os.path.join(work, "SYSTEM")
            subprocess.run(["xorriso", "-osirrox", "on", "-indev", iso, "-extract",
                            "/pelora/system32/config/SYSTEM", hive], capture_output=True,
                           check=True)
            h = hivex.Hivex(hive)

            def key(path):
                node = h.root()
                for part in path.split("\\"):
                    node = h.node_get_child(node, part)
                    self.assertIsNotNone(node, path)
                return node

            def value(node, name):
                return h.value_value(h.node_get_value(node, name))

            services = key("ControlSet001\\Services")
            for name, group, tag in (("probea", "Boot Bus Extender", 7),
                                     ("probeb", "Boot Bus Extender", 5),
                                     ("probec", "SCSI miniport", 1)):
                service = h.node_get_child(services, name)
                self.assertEqual(value(service, "Start")[1], (0).to_bytes(4, "little"), name)
                self.assertEqual(value(service, "Tag")[1], tag.to_bytes(4, "little"), name)
                self.assertEqual(value(service, "Group")[1].decode("utf-16-le").rstrip("\0"),
                                 group, name)
            tags = value(key("ControlSet001\\Control\\GroupOrderList"), "Boot Bus Extender")[1]
            self.assertEqual(tags, bytes([2, 0, 0, 0, 5, 0, 0, 0, 7, 0, 0, 0]))
            self.assertEqual(value(key("Select"), "Default")[1], (1).to_bytes(4, "little"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
