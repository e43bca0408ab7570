#!/usr/bin/env python3
"""The images of build_images.py loaded by pecheck (the loader's own code) and compared byte for
byte with what the linkers intended, as llvm-readobj reads it back: headers and section bytes
in place, the rest zero, every base relocation applied for the kernel-space base, every import
slot holding the export it names (forwarders followed), the security cookie set.

usage: test_images.py PECHECK
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import build_images  # noqa: E402
from pecheck_run import Run  # noqa: E402

IMAGES = ["ntoskrnl.exe", "hal.dll", "drv1.sys", "drv2.sys", "hilo.sys"]
FALLBACK_COOKIE = 0x2B992DDFA233  # the host has no clock source: every cookie gets this


def readobj(path, *options):
    return subprocess.run(["llvm-readobj", *options, path], capture_output=True, text=True,
                          check=True).stdout


def number(text):
    return int(text, 0)


class Linked:
    """What llvm-readobj says the linker put into one image."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        out = readobj(path, "--file-headers", "--sections", "--coff-basereloc",
                      "--coff-imports", "--coff-exports", "--coff-load-config")
        field = lambda name: number(re.search(rf"^\s*{name}: (\S+)", out, re.M).group(1))  # noqa
        self.image_base = field("ImageBase")
        self.image_size = field("SizeOfImage")
        self.headers_size = field("SizeOfHeaders")
        self.export_rva = field("ExportTableRVA")
        self.export_size = field("ExportTableSize")
        self.stripped = "IMAGE_FILE_RELOCS_STRIPPED" in out
        cookie = re.search(r"SecurityCookie: (\S+)", out)
        self.cookie = number(cookie.group(1)) if cookie else 0
        self.sections = [tuple(number(v) for v in m) for m in re.findall(
            r"VirtualSize: (\S+)\s+VirtualAddress: (\S+)\s+RawDataSize: (\S+)\s+"
            r"PointerToRawData: (\S+)", out)]
        self.relocations = [(t, number(a)) for t, a in
                            re.findall(r"Type: (\w+)\s+Address: (\S+)", out)]
        self.imports = []  # (dll, iat rva, [(name or None, hint or ordinal)])
        for block in re.findall(r"^Import \{(.*?)^\}", out, re.S | re.M):
            dll = re.search(r"Name: (\S+)", block).group(1)
            iat = number(re.search(r"ImportAddressTableRVA: (\S+)", block).group(1))
            symbols = [(name or None, int(n)) for name, n in
                       re.findall(r"Symbol: (\S*) \((\d+)\)", block)]
            self.imports.append((dll, iat, symbols))
        self.exports = [(int(o), n or None, number(r)) for o, n, r in
                        re.findall(r"Ordinal: (\d+)\s+Name: (\S*)\s+RVA: (\S+)", out)]

    def offset(self, rva):
        for vsize, va, rawsize, rawptr in self.sections:
            if va <= rva < va + max(vsize, rawsize):
                return rawptr + rva - va
        raise ValueError(hex(rva))

    def text_at(self, rva):
        off = self.offset(rva)
        return self.data[off:self.data.index(0, off)].decode()


def resolve(run, linked, dll, name=None, ordinal=None, depth=0):
    """The kernel-space address an import must hold."""
    assert depth < 8
    module = run.module_named(dll)
    assert module, dll
    exports = linked[module]
    for o, n, rva in exports.exports:
        if (name is not None and n == name) or (name is None and o == ordinal):
            if exports.export_rva <= rva < exports.export_rva + exports.export_size:
                text = exports.text_at(rva)
                target, _, rest = text.rpartition(".")
                target += "" if "." in target else ".dll"
                if rest.startswith("#"):
                    return resolve(run, linked, target, ordinal=int(rest[1:]), depth=depth + 1)
                return resolve(run, linked, target, name=rest, depth=depth + 1)
            return run.modules[module]["base"] + rva
    raise AssertionError(f"{module} exports no {name or ordinal}")


def expected_image(run, linked, module):
    ld = linked[module]
    image = bytearray(ld.image_size)
    image[:ld.headers_size] = ld.data[:ld.headers_size]
    for vsize, va, rawsize, rawptr in ld.sections:
        size = vsize or rawsize
        if rawptr:
            count = min(size, rawsize)
            image[va:va + count] = ld.data[rawptr:rawptr + count]
    base = run.modules[module]["base"]
    delta = (base - ld.image_base) % (1 << 64)
    if delta and not ld.stripped:
        for kind, at in ld.relocations:
            if kind == "ABSOLUTE":
                continue
            fmt, bits, add = {"HIGH": ("<H", 16, delta >> 16), "LOW": ("<H", 16, delta),
                              "HIGHLOW": ("<I", 32, delta), "DIR64": ("<Q", 64, delta)}[kind]
            value = struct.unpack_from(fmt, image, at)[0]
            struct.pack_into(fmt, image, at, (value + add) % (1 << bits))
    for dll, iat, symbols in ld.imports:
        for i, (name, number_) in enumerate(symbols):
            value = resolve(run, linked, dll, name=name) if name else \
                resolve(run, linked, dll, ordinal=number_)
            struct.pack_into("<Q", image, iat + 8 * i, value)
    if ld.cookie:
        struct.pack_into("<Q", image, (ld.cookie + delta) % (1 << 64) - base, FALLBACK_COOKIE)
    return image


def main():
    pecheck = sys.argv[1]
    with tempfile.TemporaryDirectory() as out:
        build_images.build(out)
        folder = os.path.join(out, "system32")
        dump = os.path.join(out, "dump")
        os.makedirs(dump)
        run = Run(pecheck, folder, IMAGES, dump=dump)
        assert run.returncode == 0 and not run.sanitizer_report(), run.stdout + run.stderr

        # Load order: the DLL that drv1.sys pulls in sits directly before it; drv2.sys found
        # it again by name. Flags: imported DLL, forced integrity.
        assert run.order == ["ntoskrnl.exe", "hal.dll", "common.dll", "drv1.sys", "drv2.sys",
                             "hilo.sys"], run.order
        assert run.announced == ["hostdir(0)\\common.dll"], run.announced
        assert run.modules["common.dll"]["loads"] == 2
        assert run.modules["common.dll"]["flags"] == 0x4004000
        assert run.modules["drv2.sys"]["flags"] == 0x4020
        assert run.modules["drv1.sys"]["flags"] == 0x4000

        linked = {m: Linked(os.path.join(folder, m)) for m in run.order}
        physical = {m: run.modules[m]["base"] & ((1 << 43) - 1) for m in run.order}
        # A free low preferred base is kept; 0x10000 (under the loader's heaps) is not.
        assert physical["common.dll"] == 0x4000000, hex(physical["common.dll"])
        # hilo.sys moves by an amount that changes both 16-bit halves of its HIGH and LOW
        # targets, and the low 32 bits of its HIGHLOW one.
        move = physical["hilo.sys"] - linked["hilo.sys"].image_base
        assert move & 0xFFFF and move >> 16 & 0xFFFF, hex(move)
        assert physical["hal.dll"] != 0x10000
        kinds = {kind for m in run.order for kind, _ in linked[m].relocations}
        assert {"ABSOLUTE", "HIGH", "LOW", "HIGHLOW", "DIR64"} <= kinds, kinds
        assert linked["drv2.sys"].stripped and not linked["drv2.sys"].relocations

        for module in run.order:
            entry = run.modules[module]
            ld = linked[module]
            assert entry["size"] == ld.image_size, module
            with open(os.path.join(dump, module), "rb") as f:
                got = f.read()
            want = expected_image(run, linked, module)
            if got != want:
                at = next(i for i in range(len(want)) if got[i] != want[i])
                raise AssertionError(f"{module}: byte {at:#x} is {got[at]:#04x}, the linker's "
                                     f"image with relocations and imports has {want[at]:#04x}")
        print(f"{len(run.order)} images agree byte for byte")

        # Refusals: the relocation types the loader does not apply, and a forwarder loop.
        for image, words in [("reloc4.sys", "relocation type 4"),
                             ("reloc5.sys", "relocation type 5"),
                             ("loop.sys", "chain longer than")]:
            bad = Run(pecheck, folder, ["ntoskrnl.exe", "hal.dll", image])
            assert bad.returncode == 1 and not bad.sanitizer_report(), bad.stdout + bad.stderr
            assert f"Yuklenemedi / Could not load:\n{image}\n" in bad.stdout, bad.stdout
            assert words in bad.stdout, bad.stdout
    print("ok")


if __name__ == "__main__":
    main()
