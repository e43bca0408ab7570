#!/usr/bin/env python3
"""Builds the probe ISO: the probe system's images (built by the uefi part into
build/out/probe-os), its data files, the SYSTEM hive, all put into an ISO 9660 image by xorriso.

    make_iso.py [--tree DIR] [--filler MIB] [--setup] OUTPUT.iso
    make_iso.py --hive-only OUTPUT      (the SYSTEM hive alone, for the loader's host tests)

Layout on the ISO (the loader's boot path is ramdisk(0)\\pelora\\):

    pelora/system32/ntoskrnl.exe hal.dll kdcom.dll bootvid.dll lfbbvid.dll
    pelora/system32/drivers/probea.sys probeb.sys probec.sys
    pelora/system32/ntkrnlmp.exe halmp.dll   (the same kernel and HAL, under the names that
                                               the /KERNEL= and /HAL= options of the live
                                               entries choose)
    pelora/system32/config/SYSTEM
    pelora/system32/c_1252.nls c_437.nls l_intl.nls
    pelora/AppPatch/drvmain.sdb
    pelora/inf/biosinfo.inf

--filler adds pelora/filler.bin of that many MiB (zeros), so that the image is as large as a
real system's: the demo shows the RAM disk bar moving, the boot benchmark loads 1 GiB.

With --setup the ISO is an installation medium too: beside system32 lie

    pelora/txtsetup.sif
    pelora/SETUPREG.HIV      (the SYSTEM hive again, as the setup hive)
    pelora/system32/drivers/cdfs.sys   (a copy of probec.sys: the driver of the file system the
                                        setup hive is read through)

txtsetup.sif lists the three probe drivers in [SourceDisksFiles.amd64] and [SourceDisksFiles];
a line marked "X" (upper case) and one whose directory is missing are not boot drivers.

The hives are written by the hive fixture writer, tests/support/hive_writer.py.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
DEFAULT_TREE = os.path.join(SOURCE, "build", "out", "probe-os")

IMAGES = [
    "pelora/system32/ntoskrnl.exe",
    "pelora/system32/hal.dll",
    "pelora/system32/kdcom.dll",
    "pelora/system32/bootvid.dll",
    "pelora/system32/lfbbvid.dll",
    "pelora/system32/drivers/probea.sys",
    "pelora/system32/drivers/probeb.sys",
    "pelora/system32/drivers/probec.sys",
]

# Second names of images: the multiprocessor kernel and HAL that most live entries load are the
# probe's one kernel and HAL.
ALIASES = {
    "pelora/system32/ntkrnlmp.exe": "pelora/system32/ntoskrnl.exe",
    "pelora/system32/halmp.dll": "pelora/system32/hal.dll",
}

# Data files: a recognisable first line each, so that the kernel (or a reader of a memory dump)
# can tell which file a pointer reached.
DATA_FILES = {
    "pelora/AppPatch/drvmain.sdb": b"PROBE driver database\n" + bytes(range(256)) * 16,
    "pelora/system32/c_1252.nls": b"PROBE ansi code page 1252\n" + bytes(4096),
    "pelora/system32/c_437.nls": b"PROBE oem code page 437\n" + bytes(4096),
    "pelora/system32/l_intl.nls": b"PROBE unicode case table\n" + bytes(4096),
    "pelora/inf/biosinfo.inf": b"[Version]\r\nSignature=\"$Pelora$\"\r\n\r\n[BiosInfo]\r\n",
}

REG_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ = 1, 3, 4, 7
BOOT_BUS = "Boot Bus Extender"
SCSI = "SCSI miniport"


def tags(*values):
    """A GroupOrderList value: the count, then the tags, 32-bit little-endian."""
    data = len(values).to_bytes(4, "little")
    for v in values:
        data += v.to_bytes(4, "little")
    return (REG_BINARY, data)


def service(start, group=None, tag=None, image=None, error_control=1):
    values = {"Start": (REG_DWORD, start), "Type": (REG_DWORD, 1),
              "ErrorControl": (REG_DWORD, error_control)}
    if group is not None:
        values["Group"] = (REG_SZ, group)
    if tag is not None:
        values["Tag"] = (REG_DWORD, tag)
    if image is not None:
        values["ImagePath"] = (REG_SZ, image)
    return {"values": values}


# The SYSTEM hive of the probe system in the hive writer's description: keys as nested
# {"values": {...}, "keys": {...}}, each value a (type, data) pair. Boot drivers: probeb (tag position 1) and probea (position 2) in "Boot Bus
# Extender", probec in "SCSI miniport"; the kernel expects them in the order probeb, probea,
# probec. A demand-start and a disabled service show that only Start 0 loads. There is no cdfs
# service: the boot file system driver is added only when the hive names it, and the probe
# system has none.
SYSTEM_HIVE = {"root": {
    "keys": {
        "Select": {"values": {"Current": (REG_DWORD, 1), "Default": (REG_DWORD, 1),
                              "Failed": (REG_DWORD, 0), "LastKnownGood": (REG_DWORD, 1)}},
        "ControlSet001": {"keys": {
            "Control": {"keys": {
                "ServiceGroupOrder": {"values": {
                    "List": (REG_MULTI_SZ, [BOOT_BUS, SCSI, "Boot File System"])}},
                "GroupOrderList": {"values": {BOOT_BUS: tags(5, 7), SCSI: tags(1)}},
                "BiosInfo": {"values": {"InfName": (REG_SZ, "biosinfo.inf")}},
                "Nls": {"keys": {
                    "CodePage": {"values": {"ACP": (REG_SZ, "1252"), "OEMCP": (REG_SZ, "437"),
                                            "1252": (REG_SZ, "c_1252.nls"),
                                            "437": (REG_SZ, "c_437.nls")}},
                    "Language": {"values": {"Default": (REG_SZ, "0409"),
                                            "0409": (REG_SZ, "l_intl.nls")}},
                }},
            }},
            "Services": {"keys": {
                "probea": service(0, BOOT_BUS, 7, "System32\\Drivers\\probea.sys"),
                "probeb": service(0, BOOT_BUS, 5),  # the default file path
                "probec": service(0, SCSI, 1, "System32\\Drivers\\probec.sys"),
                "probeoff": service(4, "File System"),
                "probeidle": service(3),
            }},
        }},
    },
}}


# The setup boot path's list: probea and probec from the amd64 section, probeb from the general
# one, in this order, then the file system's driver; the kernel expects exactly that.
TXTSETUP = (
    b"; the probe system's installation medium\r\n"
    b"[SetupData]\r\n"
    b"OsLoadOptions = \"/NOGUIBOOT /FASTDETECT\"\r\n"
    b"\r\n"
    b"[NLS]\r\n"
    b"AnsiCodepage = c_1252.nls\r\n"
    b"OemCodepage = c_437.nls\r\n"
    b"UnicodeCasetable = l_intl.nls\r\n"
    b"OemHalFont = vgaoem.fon\r\n"
    b"\r\n"
    b"[BiosInfo]\r\n"
    b"InfName = biosinfo.inf\r\n"
    b"\r\n"
    b"[SourceDisksFiles.amd64]\r\n"
    b"probea.sys = 1,,,,,,x,4,1,,,1,4\r\n"
    b"probeidle.sys = 1,,,,,,X,4,1,,,1,4\r\n"
    b"probec.sys = 1,,,,,,x,4,1,,,1,4\r\n"
    b"\r\n"
    b"[SourceDisksFiles]\r\n"
    b"probeb.sys = 1,,,,,,x,4,1,,,1,4\r\n"
    b"probeoff.sys = 1,,,,,,x,4,1,,,1,7\r\n"
    b"\r\n"
    b"[Directories]\r\n"
    b"4 = system32\\drivers\r\n"
)


def write_system_hive(path):
    sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
    from hive_writer import write_hive  # noqa: E402
    os.makedirs(os.path.dirname(path), exist_ok=True)
    write_hive(path, SYSTEM_HIVE)


def write_tree(tree, staging, filler_mib=0, setup=False):
    """The probe system's files as they lie on the ISO, under staging/pelora/ (an installed
    copy of the system takes them from here too)."""
    missing = [f for f in IMAGES if not os.path.isfile(os.path.join(tree, f))]
    if missing:
        raise SystemExit(f"probe images missing under {tree} (build the uefi part): {missing}")
    for f in IMAGES:
        os.makedirs(os.path.join(staging, os.path.dirname(f)), exist_ok=True)
        shutil.copyfile(os.path.join(tree, f), os.path.join(staging, f))
    for alias, image in ALIASES.items():
        shutil.copyfile(os.path.join(tree, image), os.path.join(staging, alias))
    for f, data in DATA_FILES.items():
        os.makedirs(os.path.join(staging, os.path.dirname(f)), exist_ok=True)
        with open(os.path.join(staging, f), "wb") as out:
            out.write(data)
    write_system_hive(os.path.join(staging, "pelora", "system32", "config", "SYSTEM"))
    if setup:
        with open(os.path.join(staging, "pelora", "txtsetup.sif"), "wb") as out:
            out.write(TXTSETUP)
        write_system_hive(os.path.join(staging, "pelora", "SETUPREG.HIV"))
        drivers = os.path.join(staging, "pelora", "system32", "drivers")
        shutil.copyfile(os.path.join(drivers, "probec.sys"), os.path.join(drivers, "cdfs.sys"))
    if filler_mib:
        with open(os.path.join(staging, "pelora", "filler.bin"), "wb") as out:
            out.truncate(filler_mib << 20)


def build(tree, output, filler_mib=0, setup=False):
    with tempfile.TemporaryDirectory(prefix="probe-iso-") as staging:
        write_tree(tree, staging, filler_mib, setup)
        subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-iso-level", "3", "-J", "-R",
                        "-V", "PELORA_PROBE", "-o", output, staging], check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--tree", default=DEFAULT_TREE)
    parser.add_argument("--hive-only", action="store_true")
    parser.add_argument("--filler", type=int, default=0, metavar="MIB")
    parser.add_argument("--setup", action="store_true",
                        help="add txtsetup.sif, SETUPREG.HIV and the file system's driver")
    args = parser.parse_args()
    if args.hive_only:
        write_system_hive(os.path.abspath(args.output))
    else:
        build(args.tree, args.output, args.filler, args.setup)


if __name__ == "__main__":
    main()
