#!/usr/bin/env python3
"""Benchmark of the whole live boot (not a test).

The probe ISO, filled up to 1 GiB (tools/probe-os/make_iso.py --filler), is put on a stick image
by `pelora-bellek prepare`; the stick's sarnvel.ini gets TimeOut=0, so that the default live
entry starts without the menu. A first, untimed run enrolls the loader's Secure Boot keys in
a fresh variable store, as a user's first start does; a firmware in Setup Mode would make every
start stop at the offer. Then two QEMU runs with OVMF, the stick on USB storage:
  boot      the loader, under Secure Boot with its keys: from QEMU start to the probe kernel's
            first line on the serial port;
  baseline  the RAM disk benchmark's raw reader (bench/ramdisk.py), a minimal EFI application
            in the loader's place that reads the image's sectors into memory of its size with
            4 MiB ReadBlocks calls: from QEMU start to its mark "[raw] done", which is the
            time to start a minimal EFI application plus the raw read time of the image.
Prints both and the ratio boot/baseline (goal <= 1.2).

    python3 bench/boot.py [--size BYTES] [--bus usb|ahci|nvme]
"""
import argparse
import re
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "live_boot"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from qemu_boot import Boot, Disk  # noqa: E402
from live_stick import edit_sarnvel  # noqa: E402
from ramdisk import STICK, build_raw, find_bin, iso_extent, with_loader  # noqa: E402

MIB = 1 << 20
GOAL = 1.2
KERNEL_LINE = "PROBE kernel: started"
OFFER = "Seciminiz (E/H)"
# The loader's marks on the way, the kernel's first line last; the raw reader's start and end.
LOADER_MARKS = ["[faz1]", "[ramdisk] loading", re.compile(r"\[ramdisk\] \d+ bytes at"),
                KERNEL_LINE]
RAW_MARKS = ["[raw] start", "[raw] done"]
MEMORY = 3072  # the 1 GiB RAM disk and the firmware's own use


def no_menu(text):
    """sarnvel.ini with TimeOut=0: the default entry starts at once."""
    return re.sub(r"(?im)^TimeOut=[^\r\n]*", "TimeOut=0", text)


def enroll(stick, bus, variables):
    """The loader's keys into the variable store `variables`; the loader resets afterwards."""
    with Boot([Disk(stick, bus)], timeout=300, memory=MEMORY, secure_boot=True,
              vars_file=variables) as vm:
        if not vm.wait_serial(OFFER, 200):
            raise RuntimeError("no key enrollment offer:\n" + vm.serial_tail())
        vm.send_key("e")
        result = vm.wait(120)
    if result.ended_by != "reset":
        raise RuntimeError("the key enrollment did not end in a reset:\n" + result.serial[-2000:])


def time_to(stick, bus, marks, variables=None):
    """Seconds from QEMU start until each of `marks` arrives on the serial port, in order (the
    last one ends the run); under Secure Boot with the store `variables` when given."""
    times = []
    with Boot([Disk(stick, bus)], timeout=600, memory=MEMORY, secure_boot=bool(variables),
              vars_file=variables) as vm:
        for mark in marks:
            if not vm.wait_serial(mark, 500):
                raise RuntimeError("no %r:\n%s" % (mark, vm.serial_tail()))
            times.append((mark if isinstance(mark, str) else "[ramdisk] <n> bytes at",
                          vm.elapsed))
        vm.quit()
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=1 << 30)
    parser.add_argument("--bus", default="usb", choices=("usb", "ahci", "nvme"))
    args = parser.parse_args()
    cli = find_bin()
    with tempfile.TemporaryDirectory(prefix="pelora-bench-boot-", dir=ROOT + "/build") as work:
        iso = os.path.join(work, "pelora.iso")
        # The probe system itself is well under 1 MiB; the filler makes up the rest.
        subprocess.run([sys.executable, os.path.join(ROOT, "tools/probe-os/make_iso.py"),
                        "--filler", str((args.size >> 20) - 1), iso], check=True,
                       capture_output=True)
        size = os.path.getsize(iso)
        stick = os.path.join(work, "stick.img")
        subprocess.run([cli, "prepare", stick, "--size", str(STICK), "--iso", iso, "--yes"],
                       check=True, capture_output=True, env=dict(os.environ, TMPDIR=work))
        os.unlink(iso)
        edit_sarnvel(stick, work, no_menu)
        start_lba, blocks = iso_extent(stick, size)
        raw_stick = with_loader(stick, build_raw(work, start_lba, blocks),
                                os.path.join(work, "raw.img"))

        variables = os.path.join(work, "vars.fd")
        enroll(stick, args.bus, variables)
        boot = time_to(stick, args.bus, LOADER_MARKS, variables)
        baseline = time_to(raw_stick, args.bus, RAW_MARKS)
        print("image: %d bytes on %s; seconds from QEMU start at each serial mark"
              % (size, args.bus))
        for name, times in (("loader", boot), ("baseline", baseline)):
            for mark, seconds in times:
                print("  %-9s %-24s %8.2f" % (name, mark, seconds))
        ratio = boot[-1][1] / baseline[-1][1]
        print("%-34s %8.2f" % ("loader to the probe kernel's line", boot[-1][1]))
        print("%-34s %8.2f" % ("minimal EFI app + raw read", baseline[-1][1]))
        print("ratio boot/baseline %.2f (goal <= %.1f): %s"
              % (ratio, GOAL, "met" if ratio <= GOAL else "NOT met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
