"""What the live boot tests share: the probe ISO made by tools/probe-os/make_iso.py, a stick
made from it by `pelora-bellek prepare` with its boot check, and one boot of an entry of the
menu up to the probe kernel's verdict."""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
for sub in ("", "prepare_boot"):
    sys.path.insert(0, os.path.join(HERE, "..", sub))
from qemu_boot import Boot, GEN, SOURCE  # noqa: E402
from test_prepare_boot import find_cli  # noqa: E402

FONT = os.path.join(GEN, "font8x16.bin")
HEADING = "Isletim sistemini secin / Select the operating system:"
VERDICT = re.compile(rb"PROBE VERDICT: (\w+) \((\d+) failed\)")
PROBE_LINE = re.compile(rb"PROBE ([\w-]+): (?:OK|FAIL) ?([^\r\n]*)")
# The probe's isa-debug-exit value for the verdict OK.
EXIT_OK = 0x10

# The options of the default sarnvel.ini's live entries, as the kernel receives them: the
# slashes gone, the words in order.
DEFAULT = ("FASTDETECT MININT PELORAATLA=e1dexpress,plrtw88 RDPATH=pelora.iso RDEXPORTASCD "
           "SMPA3 SISTEMCPU0 KERNEL=ntkrnlmp.exe HAL=halmp.dll")
SAFE = "FASTDETECT MININT PELORAATLA=e1dexpress,plrtw88 RDPATH=pelora.iso RDEXPORTASCD"
NO_NETWORK = DEFAULT.replace("PELORAATLA=", "PELORAATLA=e1000,")
DIAGNOSTIC = "DEBUG DEBUGPORT=SCREEN DEBUGPORT=FILE SOS " + DEFAULT


def make_stick(work, size=8000000000):
    """The probe ISO and a stick image prepared from it; the preparer's boot check runs."""
    iso = os.path.join(work, "pelora.iso")
    subprocess.run([sys.executable, os.path.join(SOURCE, "tools/probe-os/make_iso.py"), iso],
                   check=True, capture_output=True, timeout=120)
    stick = os.path.join(work, "stick.img")
    run = subprocess.run([find_cli(), "prepare", stick, "--size", str(size), "--iso", iso,
                          "--yes"], env=dict(os.environ, TMPDIR=work), capture_output=True,
                         text=True, timeout=300)
    if run.returncode != 0:
        raise AssertionError("prepare failed:\n" + run.stdout + run.stderr)
    return stick


def edit_sarnvel(stick, work, change):
    """Replaces the stick's sarnvel.ini (on its FAT32 volume at 1 MiB) by change(text)."""
    ini = os.path.join(work, "sarnvel.ini")
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    subprocess.run(["mcopy", "-o", "-i", stick + "@@1M", "::sarnvel.ini", ini], check=True,
                   capture_output=True, env=env)
    with open(ini, "rb") as f:
        text = f.read().decode("latin-1")
    with open(ini, "wb") as f:
        f.write(change(text).encode("latin-1"))
    subprocess.run(["mcopy", "-o", "-i", stick + "@@1M", ini, "::sarnvel.ini"], check=True,
                   capture_output=True, env=env)


def words(text):
    return [w for w in re.split(r"[ \t/]+", text) if w]


def probe_lines(serial):
    """The probe kernel's check lines: {check: detail after OK/FAIL}."""
    lines = {}
    for match in PROBE_LINE.finditer(serial):
        lines[match.group(1).decode()] = match.group(2).decode()
    return lines


def boot_to_verdict(test, disks, keys, *, usb=True, fixed_bus="nvme", memory=1024,
                    after_menu=None, timeout=300):
    """Boots, waits for the menu, runs after_menu(vm) (which may return the keys to press
    instead of `keys`), presses the keys (the last one starts the entry) and waits for the
    probe kernel's verdict. Asserts verdict OK and the OK exit; returns the kernel's check
    lines (probe_lines)."""
    if not os.path.exists(FONT):
        raise AssertionError(f"{FONT} missing")
    with Boot(disks, timeout=timeout, usb=usb, fixed_bus=fixed_bus, memory=memory,
              font=FONT) as vm:
        vm.pass_preamble()
        test.assertIsNotNone(vm.wait_screen(HEADING, 120), vm.serial_tail())
        if after_menu:
            keys = after_menu(vm) or keys
        vm.send_keys(keys, 0.5)
        verdict = vm.wait_serial(VERDICT, timeout - 30)
        serial = vm.serial_bytes
        result = vm.wait(10)
    test.assertIsNotNone(verdict, "no verdict of the probe kernel:\n" + vm.serial_tail(60))
    probe = "\n".join(l for l in serial.decode("cp437").splitlines() if "PROBE" in l)
    test.assertEqual(verdict.group(1), b"OK", probe)
    test.assertEqual((result.ended_by, result.exit_code), ("debug-exit", EXIT_OK))
    lines = probe_lines(serial)
    test.assertIn("options", lines, probe)
    return lines
