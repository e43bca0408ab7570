#!/usr/bin/env python3
"""The main job, as far as the road exists: put the signed loader on a FAT32 stick image, boot
it on real UEFI firmware (OVMF) in QEMU and show what the serial port says."""
import os
import sys
import tempfile

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "tests", "e2e"))
from qemu_boot import Boot, make_fat_image  # noqa: E402

out = os.path.join(root, "build", "out")
demo = os.path.join(root, "build", "demo")
os.makedirs(demo, exist_ok=True)
image = os.path.join(demo, "stick.img")
make_fat_image(image, 64 * 1024 * 1024, {"EFI/BOOT/BOOTX64.EFI": os.path.join(out, "BOOTX64.EFI")})
print(f"demo: stick image {image} holds the signed loader; booting it on OVMF ...", flush=True)
with Boot([image], timeout=120, usb=True) as vm:
    vm.wait_serial("[faz1]", 100)
    result = vm.wait(30)
print("\n--- serial port ---")
print(result.serial_plain)
print(f"--- the run ended by: {result.ended_by} ({result.duration:.1f} s, {result.accel})")
ok = "Starting sarnvel from UEFI" in result.serial_plain and "[faz1]" in result.serial_plain
print("demo: the loader started" if ok else "demo: the loader did NOT start")
sys.exit(0 if ok else 1)
