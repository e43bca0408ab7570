#!/usr/bin/env python3
"""Builds the image loader's test images with this project's toolchains: clang + lld-link and
the mingw gcc/ld. Nothing here is committed as a binary; every image is made at test time.

usage: build_images.py OUT

OUT/system32 receives a small kernel, HAL and drivers that import each other:
  ntoskrnl.exe  lld-link, native, kernel-space base; exports by name, a DATA export, a NONAME
                ordinal (@5, with gaps below it), forwarders "HAL.HalRaise" (no extension)
                and "hal.#7" (an ordinal); a load configuration with a security cookie
  hal.dll       lld-link, preferred base 0x10000 (where the loader's heaps lie, so it moves);
                imports the kernel; a 32-bit absolute relocation (HIGHLOW); exports @7
  common.dll    mingw, preferred base 0x4000000 (free in the test arena, so it is kept);
                imports "ntoskrnl" without extension
  drv1.sys      mingw; imports the kernel by name, DATA, ordinal and through both forwarders,
                and common.dll
  drv2.sys      lld-link /fixed: no relocations; imports common.dll; forced integrity
  hilo.sys      lld-link, preferred base 0x11000 (taken, and not 64 KiB aligned, so that the
                move changes both 16-bit halves); an extra relocation block of types 0, 1
                and 2 added
  reloc4.sys, reloc5.sys  hilo.sys with that block's entries of type 4 / 5
  loop.sys      imports KeLoop, which the kernel and the HAL forward to each other
  bad_*.sys     drv1.sys with one defect each (see DEFECTS)
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

CLANG = ["clang", "--target=x86_64-pc-windows-msvc", "-ffreestanding", "-O1", "-fno-stack-protector"]
LLD = ["lld-link", "/nologo", "/nodefaultlib", "/machine:x64"]
MINGW = "x86_64-w64-mingw32-gcc-posix"

KERNEL_C = r"""
int KeData = 5;
int *KePtr = &KeData;
unsigned long long __security_cookie = 0x2B992DDFA232ULL;
extern int HalLower(void);
int KeTick(void) { return KeData + 1; }
int ExOrdinalOnly(void) { return 7; }
int KeLoopTarget(void) { return 0; }
typedef struct { unsigned int Size; unsigned int Gap[21]; unsigned long long *Cookie;
                 unsigned long long Rest[4]; } LoadConfig;
const LoadConfig _load_config_used = { sizeof(LoadConfig), {0}, &__security_cookie, {0} };
int DriverEntry(void) { return *KePtr + HalLower(); }
"""
KERNEL_DEF = """LIBRARY ntoskrnl.exe
EXPORTS
  KeTick
  KeData DATA
  ExOrdinalOnly @5 NONAME
  KeRaise = HAL.HalRaise
  KeBySeven = hal.#7
  KeLoop = hal.HalLoop
"""
KERNEL_IMPORTS = """LIBRARY ntoskrnl.exe
EXPORTS
KeTick
KeData DATA
ExOrdinalOnly @5 NONAME
KeRaise
KeBySeven
KeLoop
"""
HAL_C = r"""
extern int KeTick(void);
int HalRaise(void) { return 2; }
int HalLower(void) { return KeTick(); }
int HalSeven(void) { return 7; }
int DllMain(void) { return 1; }
"""
HAL_ASM = """
  .data
  .globl HalAbsolute32
HalAbsolute32: .long HalSeven
"""
HAL_DEF = """LIBRARY hal.dll
EXPORTS
  HalRaise
  HalLower
  HalSeven @7
  HalLoop = ntoskrnl.exe.KeLoop
"""
HAL_IMPORTS = "LIBRARY hal.dll\nEXPORTS\nHalLower\n"
COMMON_C = r"""
extern int KeTick(void);
int CommonValue = 3;
int DllMain(void) { return KeTick(); }
"""
COMMON_IMPORTS = "LIBRARY common.dll\nEXPORTS\nCommonValue DATA\n"
NTOSKRNL_BARE_IMPORTS = "LIBRARY ntoskrnl\nEXPORTS\nKeTick\n"
DRV1_C = r"""
extern int KeTick(void);
extern __declspec(dllimport) int KeData;
extern int ExOrdinalOnly(void);
extern int KeRaise(void);
extern int KeBySeven(void);
extern __declspec(dllimport) int CommonValue;
int (*Table[])(void) = { KeTick, ExOrdinalOnly, KeRaise, KeBySeven };
int DriverEntry(void) { return KeData + CommonValue + Table[0]() + Table[1]() + Table[2](); }
"""
DRV2_C = r"""
extern __declspec(dllimport) int CommonValue;
int DriverEntry(void) { return CommonValue; }
"""
HILO_C = r"""
unsigned short HiLo[4] = { 0x1234, 0x5678, 0x9ABC, 0xDEF0 };
int Value = 9;
int *Pointer = &Value;
int DriverEntry(void) { return *Pointer + HiLo[0]; }
"""
HILO_ASM = """
  .data
  .globl Absolute32
Absolute32: .long Value
"""
LOOP_C = r"""
extern int KeLoop(void);
int DriverEntry(void) { return KeLoop(); }
"""


def run(cmd, cwd):
    proc = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True)
    if proc.returncode != 0:
        sys.exit(f"FAIL: {' '.join(cmd)}\n{proc.stdout}{proc.stderr}")


def write(folder, name, text):
    with open(os.path.join(folder, name), "w") as f:
        f.write(text)


def clang_obj(work, name, source, asm=False):
    write(work, name, source)
    obj = name.rsplit(".", 1)[0] + (".s.obj" if asm else ".obj")
    run(CLANG + ["-c", name, "-o", obj], work)
    return obj


def import_lib(work, name, definition):
    write(work, name + ".def", definition)
    run(["llvm-dlltool", "-m", "i386:x86-64", "-d", name + ".def", "-l", name + ".lib"], work)
    return name + ".lib"


def mingw_import_lib(work, name, definition, dll_name):
    write(work, name + ".def", definition)
    run(["x86_64-w64-mingw32-dlltool", "--dllname", dll_name, "-d", name + ".def",
         "-l", "lib" + name + ".a"], work)


def mingw_image(work, out, source_name, source, entry, base, libs):
    write(work, source_name, source)
    obj = source_name[:-2] + ".o"
    run([MINGW, "-O1", "-ffreestanding", "-c", source_name, "-o", obj], work)
    run([MINGW, "-nostdlib", "-shared", "-Wl,--subsystem,native", f"-Wl,-e,{entry}",
         f"-Wl,--image-base,{base}", "-o", out, obj, "-L."] + [f"-l{lib}" for lib in libs], work)


# --- Reading and patching the linked images ----------------------------------------------------

class Image:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = bytearray(f.read())
        self.pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        self.opt = self.pe + 24
        count = struct.unpack_from("<H", self.data, self.pe + 6)[0]
        optsize = struct.unpack_from("<H", self.data, self.pe + 20)[0]
        self.section_table = self.opt + optsize
        self.sections = []
        for i in range(count):
            at = self.section_table + 40 * i
            vsize, va, rawsize, rawptr = struct.unpack_from("<IIII", self.data, at + 8)
            self.sections.append(dict(at=at, vsize=vsize, va=va, rawsize=rawsize, rawptr=rawptr))

    def u16(self, off):
        return struct.unpack_from("<H", self.data, off)[0]

    def u32(self, off):
        return struct.unpack_from("<I", self.data, off)[0]

    def put(self, fmt, off, value):
        struct.pack_into(fmt, self.data, off, value)

    def directory(self, index):
        return struct.unpack_from("<II", self.data, self.opt + 112 + 8 * index)

    def directory_at(self, index):
        return self.opt + 112 + 8 * index

    def offset(self, rva):
        for s in self.sections:
            if s["va"] <= rva < s["va"] + max(s["vsize"], s["rawsize"]):
                return s["rawptr"] + rva - s["va"]
        raise ValueError(f"rva {rva:#x} outside every section")

    def section_of(self, rva):
        for s in self.sections:
            if s["va"] <= rva < s["va"] + max(s["vsize"], s["rawsize"]):
                return s
        raise ValueError(f"rva {rva:#x} outside every section")

    def rva_of_file(self, off):
        for s in self.sections:
            if s["rawptr"] <= off < s["rawptr"] + s["rawsize"]:
                return s["va"] + off - s["rawptr"]
        raise ValueError(f"file offset {off:#x} outside every section")

    def imports(self):
        """[(descriptor offset, dll name, [(lookup entry offset, value)])]"""
        rva, _ = self.directory(1)
        out = []
        at = self.offset(rva)
        while True:
            lookup, _, _, name, iat = struct.unpack_from("<IIIII", self.data, at)
            if name == 0:
                break
            name_off = self.offset(name)
            dll = self.data[name_off:self.data.index(0, name_off)].decode()
            entries = []
            e = self.offset(lookup or iat)
            while True:
                value = struct.unpack_from("<Q", self.data, e)[0]
                if value == 0:
                    break
                entries.append((e, value))
                e += 8
            out.append((at, dll, entries))
            at += 20
        return out

    def save(self, path):
        with open(path, "wb") as f:
            f.write(self.data)


def add_relocation_block(image, rva, types):
    """Appends a block with one entry per type, at rva, rva + 2, ... (ABSOLUTE padding)."""
    reloc_rva, reloc_size = image.directory(5)
    section = image.section_of(reloc_rva)
    entries = [(t << 12) | ((rva + 2 * i) & 0xFFF) for i, t in enumerate(types)]
    if len(entries) % 2:
        entries.append(0)
    block = struct.pack("<II", rva & ~0xFFF, 8 + 2 * len(entries))
    block += b"".join(struct.pack("<H", e) for e in entries)
    end = reloc_rva + reloc_size
    if end + len(block) - section["va"] > section["rawsize"]:
        sys.exit("FAIL: no room for another relocation block")
    image.data[image.offset(end):image.offset(end) + len(block)] = block
    image.put("<I", image.directory_at(5) + 4, reloc_size + len(block))
    image.put("<I", section["at"] + 8, max(section["vsize"], end + len(block) - section["va"]))


def marker_rva(image, marker):
    return image.rva_of_file(bytes(image.data).index(marker))


# --- One-defect variants of drv1.sys -------------------------------------------------------------

def defect_mz(im):
    im.data[0:2] = b"ZM"


def defect_not_executable(im):
    im.put("<H", im.pe + 22, im.u16(im.pe + 22) & ~0x2)


def defect_pe32(im):
    im.put("<H", im.opt, 0x10B)


def defect_headers_size(im):
    im.put("<I", im.opt + 60, im.u32(im.opt + 56) + 0x1000)


def defect_section_count(im):
    im.put("<H", im.pe + 6, 0xFFFF)


def defect_section_outside(im):
    s = im.sections[0]
    im.put("<I", s["at"] + 12, im.u32(im.opt + 56) - 0x10)


def defect_truncated(im):
    del im.data[im.sections[0]["rawptr"] + 16:]


def defect_reloc_block(im):
    rva, size = im.directory(5)
    im.put("<I", im.offset(rva) + 4, size + 8)


def defect_reloc_target(im):
    rva, _ = im.directory(5)
    im.put("<I", im.offset(rva), 0x7FFFF000)


def defect_import_name(im):
    at, _, _ = im.imports()[0]
    im.put("<I", at + 12, 0x7FFFFFF0)


def defect_import_table(im):
    im.put("<I", im.directory_at(1), im.u32(im.opt + 56) - 8)


def defect_missing_dll(im):
    for at, dll, _ in im.imports():
        if dll == "common.dll":
            off = im.offset(im.u32(at + 12))
            im.data[off:off + 10] = b"absent.dll"


def defect_unknown_name(im):
    for _, dll, entries in im.imports():
        for _, value in entries:
            if not value >> 63:
                off = im.offset(value & 0x7FFFFFFF) + 2
                if im.data[off:off + 7] == b"KeTick\0":
                    im.data[off:off + 6] = b"KeTock"


def defect_ordinal_gap(im):
    for _, _, entries in im.imports():
        for off, value in entries:
            if value == (1 << 63) | 5:
                im.put("<Q", off, (1 << 63) | 3)


DEFECTS = {
    "bad_mz": defect_mz,
    "bad_not_executable": defect_not_executable,
    "bad_pe32": defect_pe32,
    "bad_headers_size": defect_headers_size,
    "bad_section_count": defect_section_count,
    "bad_section_outside": defect_section_outside,
    "bad_truncated": defect_truncated,
    "bad_reloc_block": defect_reloc_block,
    "bad_reloc_target": defect_reloc_target,
    "bad_import_name": defect_import_name,
    "bad_import_table": defect_import_table,
    "bad_missing_dll": defect_missing_dll,
    "bad_unknown_name": defect_unknown_name,
    "bad_ordinal_gap": defect_ordinal_gap,
}


def build(out):
    system32 = os.path.join(out, "system32")
    os.makedirs(system32, exist_ok=True)
    work = tempfile.mkdtemp(prefix="peimg-")
    try:
        target = lambda name: os.path.join(system32, name)  # noqa: E731
        hal_lib = import_lib(work, "hal_imp", HAL_IMPORTS)
        kernel_lib = import_lib(work, "ntoskrnl_imp", KERNEL_IMPORTS)
        common_lib = import_lib(work, "common_imp", COMMON_IMPORTS)

        obj = clang_obj(work, "kernel.c", KERNEL_C)
        write(work, "kernel.def", KERNEL_DEF)
        run(LLD + ["/driver", "/subsystem:native", "/entry:DriverEntry", "/def:kernel.def",
                   "/base:0xfffff80000400000", obj, hal_lib, "/out:" + target("ntoskrnl.exe")],
            work)

        obj = clang_obj(work, "hal.c", HAL_C)
        asm = clang_obj(work, "hal_abs.s", HAL_ASM, asm=True)
        write(work, "hal.def", HAL_DEF)
        run(LLD + ["/dll", "/subsystem:native", "/entry:DllMain", "/def:hal.def",
                   "/base:0x10000", "/largeaddressaware:no", obj, asm, kernel_lib,
                   "/out:" + target("hal.dll")], work)

        mingw_import_lib(work, "ntoskrnl_bare", NTOSKRNL_BARE_IMPORTS, "ntoskrnl")
        mingw_image(work, target("common.dll"), "common.c", COMMON_C, "DllMain", "0x4000000",
                    ["ntoskrnl_bare"])

        mingw_import_lib(work, "ntoskrnl_full", KERNEL_IMPORTS, "ntoskrnl.exe")
        mingw_import_lib(work, "common", COMMON_IMPORTS, "common.dll")
        mingw_image(work, target("drv1.sys"), "drv1.c", DRV1_C, "DriverEntry", "0x10000",
                    ["ntoskrnl_full", "common"])

        obj = clang_obj(work, "drv2.c", DRV2_C)
        run(LLD + ["/driver", "/subsystem:native", "/entry:DriverEntry", "/fixed",
                   "/integritycheck", obj, common_lib, "/out:" + target("drv2.sys")], work)

        obj = clang_obj(work, "hilo.c", HILO_C)
        asm = clang_obj(work, "hilo_abs.s", HILO_ASM, asm=True)
        run(LLD + ["/driver", "/subsystem:native", "/entry:DriverEntry", "/base:0x11000",
                   "/largeaddressaware:no", obj, asm, "/out:" + os.path.join(work, "hilo.sys")],
            work)
        for name, types in [("hilo.sys", [1, 2, 0]), ("reloc4.sys", [4]), ("reloc5.sys", [5])]:
            image = Image(os.path.join(work, "hilo.sys"))
            add_relocation_block(image, marker_rva(image, struct.pack("<HHHH", 0x1234, 0x5678,
                                                                      0x9ABC, 0xDEF0)), types)
            image.save(target(name))

        obj = clang_obj(work, "loop.c", LOOP_C)
        run(LLD + ["/driver", "/subsystem:native", "/entry:DriverEntry", obj, kernel_lib,
                   "/out:" + target("loop.sys")], work)

        for name, defect in DEFECTS.items():
            image = Image(target("drv1.sys"))
            defect(image)
            image.save(target(name + ".sys"))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    build(sys.argv[1])
