#!/usr/bin/env python3
"""pecheck on PE images nobody here wrote: Wine's kernel, HAL and three drivers with every DLL
they pull in, loaded, relocated and bound by the loader's own code. Every import slot is
compared with an independent reading of the export tables by pefile. A folder holding only
the five images makes the kernel's first user-mode import fail: reported, not a crash.

usage: test_pecheck_wine.py PECHECK
"""
import os
import shutil
import sys
import tempfile

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pecheck_run import Run  # noqa: E402

WINE = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
IMAGES = ["ntoskrnl.exe", "hal.dll", "ndis.sys", "usbd.sys", "scsiport.sys"]


class Exports:
    """Export tables of the folder's files, read by pefile, with forwarders followed."""

    def __init__(self, run):
        self.run = run
        self.files = {}

    def pe(self, module):
        if module not in self.files:
            path = os.path.join(WINE, module.lower())
            self.files[module] = pefile.PE(path, fast_load=False)
        return self.files[module]

    def resolve(self, dll, name=None, ordinal=None, depth=0):
        """(module, rva) of an export, forwarders followed."""
        assert depth < 16, f"forwarder chain at {dll} {name or ordinal}"
        module = self.run.module_named(dll)
        assert module, f"{dll} is not among the loaded modules"
        table = self.pe(module).DIRECTORY_ENTRY_EXPORT
        found = None
        for sym in table.symbols:
            if (name is not None and sym.name and sym.name.decode() == name) or \
               (name is None and sym.ordinal == ordinal):
                found = sym
                break
        assert found is not None, f"{module} exports no {name or ordinal}"
        if found.forwarder:
            text = found.forwarder.decode()
            target, _, rest = text.rpartition(".")
            if "." not in target:
                target += ".dll"
            if rest.startswith("#"):
                return self.resolve(target, ordinal=int(rest[1:]), depth=depth + 1)
            return self.resolve(target, name=rest, depth=depth + 1)
        return module, found.address


def check_every_slot(pecheck):
    run = Run(pecheck, WINE, IMAGES)
    assert run.returncode == 0 and not run.sanitizer_report(), run.stdout + run.stderr
    for image in IMAGES:
        assert image in run.modules, f"{image} missing from the module list"
    exports = Exports(run)
    compared = 0
    for module in run.order:
        pe = exports.pe(module)
        base = pe.OPTIONAL_HEADER.ImageBase
        entry = run.modules[module]
        assert entry["size"] == pe.OPTIONAL_HEADER.SizeOfImage, module
        assert entry["entry"] == entry["base"] + pe.OPTIONAL_HEADER.AddressOfEntryPoint, module
        assert entry["base"] >> 43 == 0x1FFFFF, f"{module} not at a kernel-space base"
        for descriptor in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
            dll = descriptor.dll.decode()
            for imp in descriptor.imports:
                slot = imp.address - base
                got = run.slots.get((module, slot))
                assert got is not None, f"{module} slot {slot:#x} ({dll}) not printed"
                if imp.import_by_ordinal:
                    target, rva = exports.resolve(dll, ordinal=imp.ordinal)
                else:
                    target, rva = exports.resolve(dll, name=imp.name.decode())
                want = run.modules[target]["base"] + rva
                assert got[2] == want, (f"{module} slot {slot:#x} {dll}!{imp.name or imp.ordinal}"
                                        f": bound {got[2]:#x}, export reads {target}+{rva:#x}")
                compared += 1
    assert compared == len(run.slots), f"{len(run.slots)} slots printed, {compared} compared"
    assert compared > 1000, compared
    # The drivers import the kernel: it was found again by name, never loaded twice.
    assert run.modules["ntoskrnl.exe"]["loads"] >= 3
    assert run.modules["ntoskrnl.exe"]["flags"] == 0x4000
    assert run.modules["ntdll.dll"]["flags"] & 0x4000000
    print(f"{compared} import slots of {len(run.order)} modules agree with pefile")


def check_missing_dlls(pecheck):
    with tempfile.TemporaryDirectory() as folder:
        for image in IMAGES:
            shutil.copy(os.path.join(WINE, image), folder)
        run = Run(pecheck, folder, IMAGES)
        assert run.returncode == 1 and not run.sanitizer_report(), run.stdout + run.stderr
        assert "Yuklenemedi / Could not load:\nntoskrnl.exe\n" in run.stdout, run.stdout
        assert "advapi32.dll: cannot open" in run.stdout, run.stdout
        assert run.announced == ["hostdir(0)\\advapi32.dll"], run.announced


def main():
    pecheck = sys.argv[1]
    for image in IMAGES:
        if not os.path.exists(os.path.join(WINE, image)):
            sys.exit(f"FAIL: {WINE}/{image} is missing (wine64 from scripts/deps.sh)")
    check_every_slot(pecheck)
    check_missing_dlls(pecheck)
    print("ok")


if __name__ == "__main__":
    main()
