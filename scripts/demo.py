#!/usr/bin/env python3
"""The main job, as far as the road exists: build a small ISO, prepare a stick image from it
with `pelora-bellek prepare` (or, without that command, `pelora-bellek format` plus the files
copied with mtools), boot the stick on real UEFI firmware (OVMF) in QEMU, and show the boot
menu that the loader draws: the decoded screen, the serial trace and a PNG under build/demo/."""
import glob
import os
import shutil
import subprocess
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "tests", "e2e"))
from qemu_boot import Boot, decode_serial, make_fat_image, strip_ansi  # noqa: E402

out = os.path.join(root, "build", "out")
gen = os.path.join(root, "build", "gen")
demo = os.path.join(root, "build", "demo")
loader = os.path.join(out, "BOOTX64.EFI")
ini = os.path.join(root, "preparer", "resources", "sarnvel.ini")
font = os.path.join(gen, "font8x16.bin")
HEADING = "Isletim sistemini secin / Select the operating system:"
# The preparer refuses sticks below 4 GB; the image file is sparse.
STICK_BYTES = 4 * 1024 * 1024 * 1024
os.makedirs(demo, exist_ok=True)


def find_preparer():
    candidates = [os.path.join(out, "pelora-bellek")]
    candidates += sorted(glob.glob(os.path.join(root, "build", "*", "preparer", "pelora-bellek")),
                         key=os.path.getmtime, reverse=True)
    return next((c for c in candidates if os.access(c, os.X_OK)), None)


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


def refresh_loader(image):
    """A development build of the preparer may carry a stand-in or an older loader: make the
    stick's EFI/BOOT/BOOTX64.EFI the loader of this build, and say so when it differed."""
    volume = image + "@@1M"
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    copy = os.path.join(demo, "carried-BOOTX64.EFI")
    subprocess.run(["mcopy", "-o", "-n", "-i", volume, "::EFI/BOOT/BOOTX64.EFI", copy],
                   env=env, capture_output=True)
    with open(loader, "rb") as f:
        wanted = f.read()
    carried = open(copy, "rb").read() if os.path.exists(copy) else b""
    if carried != wanted:
        print(f"demo: the preparer carries a different loader ({len(carried)} bytes); "
              f"putting this build's {loader} on the stick", flush=True)
        run(["mcopy", "-o", "-i", volume, loader, "::EFI/BOOT/BOOTX64.EFI"], check=True, env=env)


def prepare_stick(iso):
    image = os.path.join(demo, "stick.img")
    if os.path.exists(image):
        os.remove(image)
    tool = find_preparer()
    if tool:
        usage = subprocess.run([tool], capture_output=True, text=True)
        if "prepare" in usage.stdout + usage.stderr:
            with open(image, "wb") as f:
                f.truncate(STICK_BYTES)
            # A sanitizer build of the preparer must not fail the demo over a leak report.
            env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
            result = run([tool, "prepare", image, "--iso", iso, "--yes"], env=env)
            if result.returncode == 0:
                refresh_loader(image)
                return image, "pelora-bellek prepare"
            print("demo: prepare failed; falling back to format + mtools", flush=True)
        with open(image, "wb") as f:
            f.truncate(STICK_BYTES)
        if run([tool, "format", image, "--yes"]).returncode == 0:
            volume = image + "@@1M"
            env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
            for argv in (["mmd", "-i", volume, "::EFI", "::EFI/BOOT"],
                         ["mcopy", "-i", volume, loader, "::EFI/BOOT/BOOTX64.EFI"],
                         ["mcopy", "-i", volume, ini, "::sarnvel.ini"],
                         ["mcopy", "-i", volume, iso, "::pelora.iso"]):
                run(argv, check=True, env=env)
            return image, "pelora-bellek format + mtools"
    make_fat_image(image, 128 * 1024 * 1024, {"EFI/BOOT/BOOTX64.EFI": loader, "sarnvel.ini": ini,
                                              "pelora.iso": iso}, partitioned=True)
    return image, "the test harness's FAT image helper"


iso = build_iso()
image, how = prepare_stick(iso)
print(f"demo: stick image {image} made by {how}; booting it on OVMF ...", flush=True)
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
print("demo: next step: the live boot. Choosing an entry (or letting the countdown run out) will "
      "load pelora.iso into memory as a RAM disk and start the Pelora kernel from it; today that "
      "load operation is not built, so the boot fails and the menu comes back without a "
      "countdown.")
