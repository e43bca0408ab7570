#!/usr/bin/env python3
"""Writes the system tree of nt_system.py with what an installation medium adds for the setup
boot path: txtsetup.sif and the setup hive SETUPREG.HIV (hive_writer.py) beside system32.

usage: setup_system.py OUT

OUT/pelora/txtsetup.sif lists a.sys ([SourceDisksFiles.amd64]) and b.sys ([SourceDisksFiles])
in directory 4 = system32\\drivers; d.sys is marked "X" (upper case), e.sys names a directory
that [Directories] does not have and "sys" is too short to leave a service name once its
extension is cut, so none of them is a boot driver. OUT/pelora/SETUPREG.HIV is the
SYSTEM hive of the tree, whose own boot-start services a setup boot does not use.
"""
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from hive_writer import write_hive  # noqa: E402
import nt_system  # noqa: E402

TXTSETUP = (
    "; the installation medium of the tests\r\n"
    "[SetupData]\r\n"
    "OsLoadOptions = \"/NODEBUG /NOGUIBOOT\"\r\n"
    "SetupDebugOptions = \"/DEBUG /DEBUGPORT=COM1\"\r\n"
    "\r\n"
    "[NLS]\r\n"
    "AnsiCodepage = c_1252.nls\r\n"
    "OemCodepage = c_437.nls\r\n"
    "UnicodeCasetable = l_intl.nls\r\n"
    "OemHalFont = vgaoem.fon\r\n"
    "\r\n"
    "[BiosInfo]\r\n"
    "InfName = inf\\biosinfo.inf\r\n"
    "\r\n"
    "[SourceDisksFiles.amd64]\r\n"
    "a.sys = 1,,,,,,x,4,1,,,1,4\r\n"
    "d.sys = 1,,,,,,X,4,1,,,1,4\r\n"
    "\r\n"
    "[SourceDisksFiles]\r\n"
    "b.sys = 1,,,,,,x,4,1,,,1,4\r\n"
    "e.sys = 1,,,,,,x,4,1,,,1,9\r\n"
    "sys = 1,,,,,,x,4,1,,,1,4\r\n"
    "\r\n"
    "[Directories]\r\n"
    "4 = system32\\drivers\r\n"
)


def add_setup_files(root, txtsetup=TXTSETUP, hive=None):
    """Puts txtsetup.sif and SETUPREG.HIV into `root` (the folder that holds system32)."""
    with open(os.path.join(root, "txtsetup.sif"), "w", newline="") as f:
        f.write(txtsetup)
    write_hive(os.path.join(root, "SETUPREG.HIV"), hive or nt_system.hive_description())


def main(argv):
    if len(argv) != 1:
        sys.exit(__doc__)
    out = argv[0]
    nt_system.build(out)
    root = os.path.join(out, "pelora")
    add_setup_files(root)
    # The file system the setup hive is read through has its driver on the medium too.
    drivers = os.path.join(root, "system32", "drivers")
    shutil.copy(os.path.join(drivers, "a.sys"), os.path.join(drivers, "hostfs.sys"))


if __name__ == "__main__":
    main(sys.argv[1:])
