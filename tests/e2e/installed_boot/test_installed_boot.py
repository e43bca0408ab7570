#!/usr/bin/env python3
"""An installed probe system on NTFS, started from the menu of a prepared stick.

Beside the stick (made by `pelora-bellek prepare` from the probe ISO) lies a second disk with a
GPT and one NTFS partition (mkntfs, filled by ntfs_fill) that holds the probe system under
\\Pelora\\. The installed-system scan lists it ("Kurulu Pelora - disk N bolum 1"); starting
that entry boots the probe kernel from NTFS with verdict OK, its ARC names naming that disk's
partition and no RAM disk. An entry added to the stick's sarnvel.ini whose SystemPath names a
disk that does not exist, but whose PeloraBolum holds the partition's unique GUID, boots the
same system: the loader finds the partition by the GUID and hands the right disk's name to the
kernel."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "live_boot"))
import live_stick  # noqa: E402
import skips  # noqa: E402
from qemu_boot import Disk  # noqa: E402

sys.path.insert(0, os.path.join(live_stick.SOURCE, "tools", "probe-os"))
import make_iso  # noqa: E402

MIB = 1 << 20
BASIC_DATA = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"
GUID = "6A3F1C2B-9D4E-4F5A-8B7C-0D1E2F3A4B5C"  # its first three groups differ when reversed
INSTALLED = re.compile(r"Kurulu Pelora - disk (\d+) bolum 1(?: \(\d+ GB\))? / Installed")
WRONG_TITLE = "Kurulu - yanlis disk / wrong disk"
WRONG_ENTRY = ("\n[Kurulu_YanlisDisk]\nBootType=Windows2003\n"
               "SystemPath=multi(0)disk(0)rdisk(7)partition(1)\\Pelora\n"
               f"PeloraBolum={GUID}\nOptions=/FASTDETECT /PROBEBOLUM\n")
SCAN_OPTIONS = "FASTDETECT SMPA3 SISTEMCPU0"


def run(*args, stdin=None):
    result = subprocess.run(args, input=stdin, capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed:\n{result.stdout}{result.stderr}")
    return result.stdout


def installed_disk(work, fill):
    """A 72 MiB GPT disk whose one partition (1 MiB to 65 MiB, unique GUID GUID) is an NTFS
    volume holding the probe system under \\Pelora\\."""
    staging = os.path.join(work, "system")
    make_iso.write_tree(make_iso.DEFAULT_TREE, staging)
    manifest = []
    for top, dirs, files in os.walk(os.path.join(staging, "pelora")):
        relative = os.path.relpath(top, staging).replace(os.sep, "/")
        relative = "Pelora" + relative[len("pelora"):]
        manifest.append(f"dir\t{relative}")
        manifest += [f"file\t{relative}/{f}\t{os.path.join(top, f)}" for f in sorted(files)]
        dirs.sort()
    volume = os.path.join(work, "installed.vol")
    with open(volume, "wb") as f:
        f.truncate(64 * MIB)
    run("mkntfs", "-F", "-q", "-Q", "-p", "2048", "-L", "PELORA", volume)
    run(fill, volume, stdin="\n".join(manifest) + "\n")
    disk = os.path.join(work, "installed.img")
    with open(disk, "wb") as f:
        f.truncate(72 * MIB)
    run("sfdisk", "--no-reread", "--no-tell-kernel", "-q", disk,
        stdin=f"label: gpt\nstart=2048, size={64 * MIB // 512}, type={BASIC_DATA}, "
              f"uuid={GUID}\n")
    with open(volume, "rb") as src, open(disk, "r+b") as dst:
        dst.seek(MIB)
        dst.write(src.read())
    return disk


def add_wrong_disk_entry(text):
    newline = "\r\n" if "\r\n" in text else "\n"
    head, tail = text.split("[Operating Systems]", 1)
    section, rest = re.split(r"\r?\n(?=\r?\n|\[)", tail, 1)
    entry = f'Kurulu_YanlisDisk="{WRONG_TITLE}"'
    return (head + "[Operating Systems]" + section + newline + entry + newline + rest +
            WRONG_ENTRY.replace("\n", newline))


def pick(title, found):
    """A menu action: the keys that move from the highlighted default (the first title) down
    to the row holding `title` (a text or a regex) and start it; found[0] gets the match."""
    def action(vm):
        rows = vm.screen_text()
        first = next(i for i, r in enumerate(rows) if "Pelora Canli Ortam / Live" in r)
        for i, row in enumerate(rows):
            match = title.search(row) if hasattr(title, "search") else (title in row and row)
            if match:
                found.append(match)
                return ["down"] * (i - first) + ["ret"]
        raise AssertionError("no menu row with %r:\n%s" % (title, "\n".join(rows)))
    return action


class InstalledBoot(unittest.TestCase):
    def test_scanned_and_guid_found_installed_system_reaches_the_probe_kernel(self):
        fill = os.environ.get("NTFS_FILL", "")
        self.assertTrue(fill and os.access(fill, os.X_OK), "ntfs_fill not built (NTFS_FILL)")
        with tempfile.TemporaryDirectory() as work:
            stick = live_stick.make_stick(work)
            live_stick.edit_sarnvel(stick, work, add_wrong_disk_entry)
            disks = [Disk(stick, "usb"), Disk(installed_disk(work, fill), "nvme")]

            found = []
            lines = live_stick.boot_to_verdict(self, disks, [], after_menu=pick(INSTALLED, found))
            partition = f"multi(0)disk(0)rdisk({found[0].group(1)})partition(1)"
            self.assertTrue(lines["arc-names"].startswith(partition + " \\Pelora\\ "),
                            lines["arc-names"])
            self.assertEqual(lines["ramdisk"], "none (installed system)")
            self.assertEqual(live_stick.words(lines["options"]), live_stick.words(SCAN_OPTIONS))

            lines = live_stick.boot_to_verdict(self, disks, [], after_menu=pick(WRONG_TITLE, []))
            self.assertTrue(lines["arc-names"].startswith(partition + " \\Pelora\\ "),
                            lines["arc-names"])
            self.assertEqual(live_stick.words(lines["options"]), ["FASTDETECT", "PROBEBOLUM"])


if __name__ == "__main__":
    skips.main()
