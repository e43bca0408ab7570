#!/usr/bin/env python3
"""Writes the INF fuzz target's seeds: a small txtsetup.sif-like file and a few syntax cases."""
import os
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
seeds = {
    "txtsetup.sif": "[SetupData]\r\nOsLoadOptions = \"/NODEBUG /NOGUIBOOT\"\r\nSetupDebugOptions = \"/DEBUG /DEBUGPORT=COM1\"\r\n"
                    "[NLS]\r\nAnsiCodepage = c_1252.nls\r\nOemCodepage = c_437.nls\r\nUnicodeCasetable = l_intl.nls\r\n"
                    "[BiosInfo]\r\nInfName = biosinfo.inf\r\n[SourceDisksFiles.amd64]\r\ndisk.sys = 1,,,,,,x,4,1,,,1,4\r\n"
                    "cdrom.sys = 1,,,,,,X,4\r\n[Directories]\r\n4 = system32\\drivers\r\n",
    "continuation.inf": "[S]\nk = a, \\\n b ; c\n\"q\"\"q\" = 1\n[s]\nx\x1Ay",
    "broken.inf": "[S]\na=1\n[Broken\n",
}
for name, text in seeds.items():
    with open(os.path.join(out, name), "w", newline="") as f:
        f.write(text)
