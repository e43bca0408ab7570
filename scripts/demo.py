#!/usr/bin/env python3
"""The main job, the whole road: build the probe ISO (the small system built here that the
loader boots like Pelora), prepare a stick image from it with `pelora-bellek prepare` (its boot
check included), boot the stick on real UEFI firmware (OVMF) in QEMU, take the default live
entry from the boot menu, watch the RAM disk bar, and print what the probe kernel reports. PNGs
of the menu and of the loading screen go to build/demo/."""
import os
import re
import subprocess
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "tests", "e2e"))
from qemu_boot import Boot, decode_serial, strip_ansi  # noqa: E402

out = os.path.join(root, "build", "out")
gen = os.path.join(root, "build", "gen")
demo = os.path.join(root, "build", "demo")
font = os.path.join(gen, "font8x16.bin")
HEADING = "Isletim sistemini secin / Select the operating system:"
LOADING = "RAM disk yukleniyor / Loading RAM disk:"
VERDICT = re.compile(rb"PROBE VERDICT: (\w+)")
# The preparer refuses sticks below 4 GB; the image file is sparse.
STICK_BYTES = 4 * 1024 * 1024 * 1024
# Filler on the ISO, so that the RAM disk bar is on screen long enough to be seen.
FILLER_MIB = 96
os.makedirs(demo, exist_ok=True)


def run(argv, **kw):
    print("demo: $ " + " ".join(argv), flush=True)
    return subprocess.run(argv, **kw)


def build_iso():
    iso = os.path.join(demo, "pelora.iso")
    run([sys.executable, os.path.join(root, "tools", "probe-os", "make_iso.py"),
         "--filler", str(FILLER_MIB), iso], check=True)
    return iso


def prepare_stick(iso):
    """The preparer's own job checks the image with the loader's boot path, then writes the
    stick: MBR, FAT32, the image and the three boot files it carries (the signed loader of this
    build among them), all read back and verified."""
    image = os.path.join(demo, "stick.img")
    if os.path.exists(image):
        os.remove(image)
    with open(image, "wb") as f:
        f.truncate(STICK_BYTES)
    tool = os.path.join(out, "pelora-bellek")
    if run([tool, "prepare", image, "--iso", iso, "--yes"]).returncode != 0:
        sys.exit("demo: pelora-bellek prepare failed")
    return image


def decoded(rows):
    """The screen's text rows, the empty ones left out."""
    return "\n".join(r.rstrip() for r in rows if r.strip())


iso = build_iso()
image = prepare_stick(iso)
print(f"demo: stick image {image} prepared; booting it on OVMF ...", flush=True)
menu_png = os.path.join(demo, "menu.png")
loading_png = os.path.join(demo, "loading.png")
with Boot([image], timeout=300, usb=True, font=font, echo=None) as vm:
    vm.pass_preamble()
    menu = vm.wait_screen(HEADING, 120)
    loading = verdict = None
    if menu:
        vm.screendump(menu_png)
        print("demo: the boot menu is up; taking the default live entry (Enter)", flush=True)
        vm.send_key("ret")
        loading = vm.wait_screen(LOADING, 120, interval=0.25)
        if loading:
            vm.screendump(loading_png)
        verdict = vm.wait_serial(VERDICT, 200)
    result = vm.wait(10)
serial = decode_serial(strip_ansi(result.serial_bytes))

print("\n--- serial port ---")
print(serial.strip())
if not menu:
    sys.exit("\ndemo: the boot menu did NOT appear")
print("\n--- the boot menu (decoded) ---")
print(decoded(menu))
print(f"demo: saved as {menu_png}")
if loading:
    print("\n--- the loading screen (decoded) ---")
    print(decoded(loading))
    print(f"demo: saved as {loading_png}")
else:
    print("\ndemo: the RAM disk bar was not seen")
if not verdict:
    sys.exit("\ndemo: the probe kernel gave no verdict")
print(f"\ndemo: the probe kernel's verdict: {verdict.group(1).decode()} "
      f"(QEMU ended by {result.ended_by}, code {result.exit_code})")
sys.exit(0 if verdict.group(1) == b"OK" and loading else 1)
