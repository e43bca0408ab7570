#!/usr/bin/env python3
"""The main job, as far as the road exists: build a small ISO, prepare a stick image from it
with `pelora-bellek prepare`, boot the stick on real UEFI firmware (OVMF) in QEMU, and show the
boot menu that the loader draws: the decoded screen, the serial trace and a PNG under
build/demo/."""
import os
import shutil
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
# The preparer refuses sticks below 4 GB; the image file is sparse.
STICK_BYTES = 4 * 1024 * 1024 * 1024
os.makedirs(demo, exist_ok=True)


def run(argv, **kw):
    print("demo: $ " + " ".join(argv), flush=True)
    return subprocess.run(argv, **kw)


def build_iso():
    tree = os.path.join(demo, "iso-tree")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(os.path.join(tree, "pelora"))
    with open(os.path.join(tree, "pelora", "BENIOKU.TXT"), "w") as f:
        f.write("Pelora demo image: no kernel yet.\n")
    iso = os.path.join(demo, "pelora.iso")
    run(["xorriso", "-as", "mkisofs", "-quiet", "-V", "PELORA", "-o", iso, tree], check=True)
    return iso


def prepare_stick(iso):
    """The preparer's own job writes the stick: MBR, FAT32, the image and the three boot files
    it carries (the signed loader of this build among them), all read back and verified."""
    image = os.path.join(demo, "stick.img")
    if os.path.exists(image):
        os.remove(image)
    with open(image, "wb") as f:
        f.truncate(STICK_BYTES)
    tool = os.path.join(out, "pelora-bellek")
    # The demo image carries no system yet: the boot check would refuse it.
    if run([tool, "prepare", image, "--iso", iso, "--yes", "--no-check"]).returncode != 0:
        sys.exit("demo: pelora-bellek prepare failed")
    return image


iso = build_iso()
image = prepare_stick(iso)
print(f"demo: stick image {image} prepared; booting it on OVMF ...", flush=True)
png = os.path.join(demo, "menu.png")
with Boot([image], timeout=180, usb=True, font=font, echo=None) as vm:
    vm.wait_serial("[faz1]", 100)
    if vm.wait_serial("Seciminiz (E/H)", 30):
        print("demo: the firmware is in Setup Mode; declining the key enrollment with 'h'")
        vm.send_key("h")
    rows = vm.wait_screen(HEADING, 60)
    if rows:
        vm.screendump(png)
    serial = decode_serial(strip_ansi(vm.serial_bytes))
    vm.quit()

print("\n--- serial port ---")
print(serial.strip())
if not rows:
    print("\ndemo: the boot menu did NOT appear")
    sys.exit(1)
print("\n--- the loader's screen (decoded) ---")
while rows and not rows[-1].strip():
    rows.pop()
print("\n".join(r.rstrip() for r in rows))
print(f"\ndemo: the boot menu is up; screenshot saved as {png}")
print("demo: next step: the live boot. Choosing an entry (or letting the countdown run out) "
      "loads pelora.iso into memory as a RAM disk under a progress bar and reads the system hive "
      "from it through ramdisk(0) (see the serial trace); starting the Pelora kernel from it is "
      "not built yet, so a message says so and the menu comes back without a countdown.")
