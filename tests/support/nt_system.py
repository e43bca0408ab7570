#!/usr/bin/env python3
"""Writes a small system tree that the loader's NT boot path can load, built at test time: PE
images made by clang + lld-link, the SYSTEM hive by hive_writer.py, NLS files and a firmware
INF. Optionally the tree goes into an ISO image (xorriso), as pelora.iso carries it.

usage: nt_system.py OUT [--drop FILE]... [--iso ISO] [--label LABEL]

OUT/pelora receives:
  system32/ntoskrnl.exe, ntkrnlmp.exe   kernel (imports HalLower from hal.dll)
  system32/hal.dll, halmp.dll           HAL (imports KeTick from the kernel)
  system32/kdcom.dll                    debugger transport
  system32/bootvid.dll, lfbbvid.dll     boot video drivers
  system32/drivers/{a,b,c,d,cdfs}.sys   boot drivers; c.sys imports util.dll (beside it)
  system32/drivers/util.dll
  extra/unbound.dll                     imports KeMissing, which the kernel does not export
  system32/config/SYSTEM                the hive (below)
  system32/c_1252.nls, c_437.nls, l_intl.nls
  inf/biosinfo.inf
The hive: services A and B in group "Boot Bus Extender" (tag positions 2 and 1), C in
"SCSI miniport" (ImagePath system32\\drivers\\c.sys), D without a group, all with Start 0;
cdfs with Start 4, E with Start 3; ServiceGroupOrder lists the two groups in that order. So
the boot driver list reads B, A, C, D (and cdfs when the hive is read through ISO 9660).
--drop FILE (a path under pelora/, any case) leaves that file out.
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "unit", "loader_pe"))
from build_images import LLD, clang_obj, import_lib, run  # noqa: E402
from hive_writer import write_hive  # noqa: E402

# The kernel's entry says KERNEL_BANNER on the first serial port (polling the transmitter) and
# stops the processor: the end of the road for the loader's end-to-end tests.
KERNEL_BANNER = "[nt-system] kernel entered"
KERNEL_C = r"""
extern int HalLower(void);
int KeValue = 5;
int KeTick(void) { return KeValue + 1; }
static unsigned char In(unsigned short port) {
  unsigned char value;
  __asm__ volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}
static void Out(unsigned short port, unsigned char value) {
  __asm__ volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}
int KiSystemStartup(void *block) {
  const char *text = "\r\n@BANNER@\r\n";
  for (; *text; ++text) {
    for (int i = 0; i < 100000 && !(In(0x3FD) & 0x20); ++i) {}
    Out(0x3F8, (unsigned char)*text);
  }
  for (;;) __asm__ volatile("cli; hlt");
  return block ? HalLower() : 0;
}
""".replace("@BANNER@", KERNEL_BANNER)
KERNEL_DEF = "LIBRARY ntoskrnl.exe\nEXPORTS\n  KeTick\n"
HAL_C = r"""
extern int KeTick(void);
int HalLower(void) { return KeTick(); }
int DllMain(void) { return 1; }
"""
HAL_DEF = "LIBRARY hal.dll\nEXPORTS\n  HalLower\n"
DLL_C = r"""
extern int KeTick(void);
int %(export)s(void) { return KeTick(); }
int DllMain(void) { return 1; }
"""
DRIVER_C = r"""
extern int KeTick(void);
int DriverEntry(void) { return KeTick(); }
"""
UNBOUND_C = r"""
extern int KeMissing(void);
int DllMain(void) { return KeMissing(); }
"""
DRIVER_UTIL_C = r"""
extern int UtilValue(void);
int DriverEntry(void) { return UtilValue(); }
"""

GROUPS = ["Boot Bus Extender", "SCSI miniport"]


def hive_description():
    services = {
        "A": {"values": {"Start": 0, "Type": 1, "Group": GROUPS[0], "Tag": 20}},
        "B": {"values": {"Start": 0, "Type": 1, "Group": GROUPS[0], "Tag": 10}},
        "C": {"values": {"Start": 0, "Type": 1, "Group": GROUPS[1], "Tag": 1,
                         "ImagePath": ("expand_sz", "system32\\drivers\\c.sys")}},
        "D": {"values": {"Start": 0, "Type": 1, "ErrorControl": 0}},
        "E": {"values": {"Start": 3, "Type": 1}},
        "cdfs": {"values": {"Start": 4, "Type": 2}},
    }
    control = {
        "ServiceGroupOrder": {"values": {"list": GROUPS + ["Filter"]}},
        "GroupOrderList": {"values": {
            GROUPS[0]: (3, bytes([2, 0, 0, 0, 10, 0, 0, 0, 20, 0, 0, 0])),
            GROUPS[1]: (3, bytes([1, 0, 0, 0, 1, 0, 0, 0])),
        }},
        "NLS\\CodePage": {"values": {"ACP": "1252", "OEMCP": "437", "1252": "c_1252.nls",
                                     "437": "c_437.nls"}},
        "NLS\\Language": {"values": {"Default": "0409", "0409": "l_intl.nls"}},
        "BiosInfo": {"values": {"InfName": "biosinfo.inf"}},
    }
    keys = {"select": {"values": {"Current": 1, "Default": 1, "LastKnownGood": 1}}}
    for name, key in services.items():
        keys["ControlSet001\\Services\\" + name] = key
    for name, key in control.items():
        keys["ControlSet001\\Control\\" + name] = key
    return {"root": {"keys": keys}}


def link(work, out, kind, entry, obj, libs, exports=None):
    """Links one native image: kind "/driver" or "/dll"; exports (text of a .def file) or none.
    lld-link's import library and export file of a DLL are not kept beside it."""
    flags = [kind, "/subsystem:native", "/entry:" + entry]
    if exports:
        definition = os.path.basename(out) + ".def"
        with open(os.path.join(work, definition), "w") as f:
            f.write(exports)
        flags.append("/def:" + definition)
    implib = os.path.join(work, os.path.basename(out) + ".lib")
    run(LLD + flags + [obj] + libs + ["/implib:" + implib, "/out:" + out], work)


def build_images(system32):
    drivers = os.path.join(system32, "drivers")
    extra = os.path.join(os.path.dirname(system32), "extra")
    os.makedirs(drivers, exist_ok=True)
    os.makedirs(extra, exist_ok=True)
    work = tempfile.mkdtemp(prefix="ntsys-")
    try:
        hal_lib = import_lib(work, "hal_imp", "LIBRARY hal.dll\nEXPORTS\nHalLower\n")
        kernel_lib = import_lib(work, "nt_imp", "LIBRARY ntoskrnl.exe\nEXPORTS\nKeTick\n")
        util_lib = import_lib(work, "util_imp", "LIBRARY util.dll\nEXPORTS\nUtilValue\n")
        missing_lib = import_lib(work, "missing_imp", "LIBRARY ntoskrnl.exe\nEXPORTS\nKeMissing\n")

        kernel = os.path.join(system32, "ntoskrnl.exe")
        link(work, kernel, "/driver", "KiSystemStartup", clang_obj(work, "kernel.c", KERNEL_C),
             [hal_lib], KERNEL_DEF)
        hal = os.path.join(system32, "hal.dll")
        link(work, hal, "/dll", "DllMain", clang_obj(work, "hal.c", HAL_C), [kernel_lib], HAL_DEF)
        shutil.copy(kernel, os.path.join(system32, "ntkrnlmp.exe"))
        shutil.copy(hal, os.path.join(system32, "halmp.dll"))

        for out, export in [(os.path.join(system32, "kdcom.dll"), "KdInitialize"),
                            (os.path.join(system32, "bootvid.dll"), "VidInitialize"),
                            (os.path.join(system32, "lfbbvid.dll"), "VidInitialize"),
                            (os.path.join(drivers, "util.dll"), "UtilValue")]:
            name = os.path.basename(out)
            obj = clang_obj(work, name + ".c", DLL_C % {"export": export})
            link(work, out, "/dll", "DllMain", obj, [kernel_lib],
                 f"LIBRARY {name}\nEXPORTS\n  {export}\n")
        link(work, os.path.join(extra, "unbound.dll"), "/dll", "DllMain",
             clang_obj(work, "unbound.c", UNBOUND_C), [missing_lib])

        obj = clang_obj(work, "driver.c", DRIVER_C)
        for name in ["a", "b", "d", "cdfs"]:
            link(work, os.path.join(drivers, name + ".sys"), "/driver", "DriverEntry", obj,
                 [kernel_lib])
        link(work, os.path.join(drivers, "c.sys"), "/driver", "DriverEntry",
             clang_obj(work, "driver_util.c", DRIVER_UTIL_C), [util_lib])
    finally:
        shutil.rmtree(work)


def build(out, drop=(), iso=None, label="PELORA"):
    root = os.path.join(out, "pelora")
    system32 = os.path.join(root, "system32")
    os.makedirs(os.path.join(system32, "config"), exist_ok=True)
    os.makedirs(os.path.join(root, "inf"), exist_ok=True)
    build_images(system32)
    write_hive(os.path.join(system32, "config", "SYSTEM"), hive_description())
    for name, fill in [("c_1252.nls", b"A"), ("c_437.nls", b"O"), ("l_intl.nls", b"L")]:
        with open(os.path.join(system32, name), "wb") as f:
            f.write(fill * 4100)
    with open(os.path.join(root, "inf", "biosinfo.inf"), "w") as f:
        f.write("[Version]\nSignature=\"$Pelora$\"\n")
    for name in drop:
        wanted = name.replace("\\", "/").lower()
        for folder, _, files in os.walk(root):
            for file in files:
                path = os.path.join(folder, file)
                if os.path.relpath(path, root).lower() == wanted:
                    os.remove(path)
    if iso:
        subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-V", label, "-o", iso, out],
                       check=True)


def main(argv):
    out, drop, iso, label = None, [], None, "PELORA"
    i = 0
    while i < len(argv):
        if argv[i] in ("--drop", "--iso", "--label") and i + 1 < len(argv):
            if argv[i] == "--drop":
                drop.append(argv[i + 1])
            elif argv[i] == "--iso":
                iso = argv[i + 1]
            else:
                label = argv[i + 1]
            i += 2
        elif out is None:
            out = argv[i]
            i += 1
        else:
            sys.exit(__doc__)
    if out is None:
        sys.exit(__doc__)
    build(out, drop, iso, label)


if __name__ == "__main__":
    main(sys.argv[1:])
