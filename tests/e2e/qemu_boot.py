"""Boot disk images in QEMU with OVMF and watch what happens.

The end-to-end harness: real firmware (OVMF), raw disk images, the serial
port captured to a file, QMP for keys, screendumps and quitting, and an
isa-debug-exit port so a guest can end the run with a code.

Command line:
    python3 tests/e2e/qemu_boot.py IMAGE [IMAGE...] --timeout S
        [--secure-boot] [--vars FILE] [--usb] [--fixed-bus nvme|virtio|ahci]
        [--keys "T:KEY,T:KEY..."] [--after TEXT] [--shots "T:FILE,..."]
        [--screen-text] [--screenshot FILE.png] [--font FILE]
        [--memory MIB] [--reboot] [--quiet]

  IMAGE        raw disk images; the first is the boot disk.  With --usb it is
               removable USB storage on an xHCI controller, the others are
               fixed disks (NVMe by default).  Boot order follows the order
               given (bootindex).
  --timeout    hard limit in seconds: QEMU is killed when it is reached.
  --keys       keys to press at T seconds after start (or after --after TEXT
               appeared on the serial port); KEY is a QEMU qcode name (ret,
               f8, down, e, esc; chords as ctrl-alt-delete).
  --shots      screendumps at T seconds, to FILE (.png or .ppm).
  --screenshot / --screen-text
               a screendump just before the timeout ends the run: saved as
               PNG / decoded with the 8x16 font and printed.
  --vars FILE  firmware variables kept in FILE across runs (created from the
               template when missing); default: a fresh copy per run.
  --reboot     let a guest reset restart the machine.  By default a reset
               (e.g. ResetSystem) ends the run, since most tests end there.

  The serial output is copied to stdout as it arrives (escape sequences
  removed).  Exit status: the guest's value v when it wrote v to port 0xF4
  (0-127; QEMU exits with (v << 1) | 1 and an exit status has 8 bits); 0
  when the guest reset or powered off; 124 on timeout; 125 when QEMU failed
  to start or died.

Library:
    from qemu_boot import Boot, run, make_fat_image
    with Boot(["stick.img"], timeout=90, usb=True) as vm:
        vm.pass_preamble()                 # first mark, key enrollment offer declined
        assert vm.wait_serial("Boot Menu", 60), vm.serial_tail()
        vm.send_key("down"); vm.send_key("ret")
        lines = vm.screen_text()           # decoded loader screen
        result = vm.wait()                 # until the guest ends the run
    result.exit_code, result.ended_by, result.serial

    result = run(["disk.img"], timeout=30, keys=[(8.0, "f8")])

Machine: q35 (with SMM for Secure Boot), OVMF 4M code + a copy of its
variable template (a fresh one starts in Setup Mode), 1 GiB, one CPU (max
model under TCG), standard VGA, no display, no network (-nodefaults: no PXE
attempts), serial port to a file, QMP on a unix socket, isa-debug-exit at
port 0xF4.  Fixed disks are NVMe, like the internal disk of most machines a
stick boots on; virtio-blk and AHCI are there for cases that need them.
Disk(path, bus) attaches one image explicitly (bus: usb, nvme, virtio, ahci,
cdrom).  The firmware boots EFI/BOOT/BOOTX64.EFI from removable media and
fixed disks alike.

Acceleration: KVM when it can actually run OVMF here, else TCG.  The answer
is probed once per boot of the host (a short KVM run of OVMF without disks
must print to the serial port) and cached in /tmp; PELORA_QEMU_ACCEL=tcg|kvm
forces it.  PELORA_E2E_KEEP=1 keeps each run's work directory (serial log,
QEMU's stderr, variables) and prints where it is.

Processes: QEMU runs in its own process group, dies with the harness
(parent-death signal) and is killed at the hard timeout by a watchdog, on
any error, on close() and at interpreter exit.
"""

import argparse
import atexit
import ctypes
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from typing import List, Optional, Sequence, Tuple, Union

try:
    from . import screen
    from .fat_image import make_fat_image  # noqa: F401  (re-exported)
    from .qmp import Qmp, QmpError, key_chord, text_keys
except ImportError:
    import screen
    from fat_image import make_fat_image  # noqa: F401
    from qmp import Qmp, QmpError, key_chord, text_keys

QEMU = os.environ.get("PELORA_QEMU", "qemu-system-x86_64")
OVMF_DIR = os.environ.get("PELORA_OVMF_DIR", "/usr/share/OVMF")
OVMF_CODE = os.path.join(OVMF_DIR, "OVMF_CODE_4M.fd")
OVMF_CODE_SECBOOT = os.path.join(OVMF_DIR, "OVMF_CODE_4M.secboot.fd")
OVMF_VARS = os.path.join(OVMF_DIR, "OVMF_VARS_4M.fd")
REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
# The source tree, the one program folder and the generated files, as the test runner sets them
# (the build tree's defaults when a test is run by hand).
SOURCE = os.environ.get("PELORA_SOURCE", REPO)
OUT = os.environ.get("PELORA_OUT", os.path.join(SOURCE, "build", "out"))
GEN = os.environ.get("PELORA_GEN", os.path.join(SOURCE, "build", "gen"))
DEFAULT_FONT = os.path.join(GEN, "font8x16.bin")

# What the loader prints on the serial port while it starts (see pass_preamble).
FIRST_MARK = "[faz1]"
STATE_LINE = re.compile(rb"Pelora SecureBoot: mod=\S+ kurulum=(\S+) PK=\S+ db=\S+")
OFFER_PROMPT = "Seciminiz (E/H)"
OFFER_DECLINED = "Anahtar kurulmadi - acilis devam ediyor."

DEBUG_EXIT_PORT = 0xF4
FIXED_BUSES = ("nvme", "virtio", "ahci")
BUSES = FIXED_BUSES + ("usb", "cdrom")
KVM_PROBE_SECONDS = 10.0


class BootError(RuntimeError):
    """QEMU could not be started or driven."""


# ------------------------------------------------------- process hygiene

_live = set()  # Popen objects not yet reaped
_live_lock = threading.Lock()


def _kill_group(proc: subprocess.Popen) -> None:
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        pass
    with _live_lock:
        _live.discard(proc)


@atexit.register
def _kill_all_at_exit() -> None:
    with _live_lock:
        procs = list(_live)
    for proc in procs:
        _kill_group(proc)


try:
    _prctl = ctypes.CDLL(None, use_errno=True).prctl  # looked up before any fork
except (OSError, AttributeError):
    _prctl = None
PR_SET_PDEATHSIG = 1


def _child_setup() -> None:
    # SIGKILL when the harness dies without running its clean-up.  (The
    # signal follows the thread that started QEMU: start runs from a thread
    # that outlives them.)
    if _prctl:
        _prctl(PR_SET_PDEATHSIG, int(signal.SIGKILL))


def _spawn(argv, stdout, stderr) -> subprocess.Popen:
    # Own session and process group, so the whole group can be killed.
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                            start_new_session=True, preexec_fn=_child_setup)
    with _live_lock:
        _live.add(proc)
    return proc


# --------------------------------------------------------- acceleration

_accel_cached: Optional[str] = None


def _boot_id() -> str:
    try:
        with open("/proc/sys/kernel/random/boot_id") as f:
            return f.read().strip()
    except OSError:
        return "unknown"


def _firmware_args(code: str, vars_path: str) -> List[str]:
    return ["-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={_qpath(code)}",
            "-drive", f"if=pflash,format=raw,unit=1,file={_qpath(vars_path)}"]


def kvm_runs_ovmf(seconds: float = KVM_PROBE_SECONDS) -> bool:
    """Whether a KVM run of OVMF (no disks) reaches the firmware console,
    i.e. writes to the serial port, within `seconds`."""
    if not os.access("/dev/kvm", os.R_OK | os.W_OK):
        return False
    with tempfile.TemporaryDirectory(prefix="pelora-kvm-probe-") as tmp:
        vars_path = os.path.join(tmp, "vars.fd")
        serial = os.path.join(tmp, "serial.txt")
        errors = os.path.join(tmp, "stderr.txt")
        shutil.copyfile(OVMF_VARS, vars_path)
        argv = ([QEMU, "-nodefaults", "-machine", "q35", "-accel", "kvm", "-cpu", "host",
                 "-m", "256", "-display", "none", "-vga", "std", "-no-reboot",
                 "-serial", f"file:{serial}"] + _firmware_args(OVMF_CODE, vars_path))
        with open(errors, "wb") as err:
            proc = _spawn(argv, subprocess.DEVNULL, err)
        try:
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                time.sleep(0.1)
                with open(errors, "rb") as f:
                    if b"KVM internal error" in f.read():
                        return False
                if os.path.exists(serial) and os.path.getsize(serial) > 0:
                    return True
                if proc.poll() is not None:
                    return False
            return False
        finally:
            _kill_group(proc)


def choose_accel() -> str:
    """'kvm' or 'tcg' (see the module notes)."""
    global _accel_cached
    forced = os.environ.get("PELORA_QEMU_ACCEL", "").strip().lower()
    if forced:
        if forced not in ("kvm", "tcg"):
            raise BootError(f"PELORA_QEMU_ACCEL must be kvm or tcg, not {forced!r}")
        return forced
    if _accel_cached:
        return _accel_cached
    if not os.access("/dev/kvm", os.R_OK | os.W_OK):
        _accel_cached = "tcg"
        return _accel_cached
    cache = os.path.join(tempfile.gettempdir(), f"pelora-qemu-accel.{_boot_id()}")
    # One probe per host boot, even when several test processes start at once.
    with open(cache + ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            with open(cache) as f:
                answer = f.read().strip()
        except OSError:
            answer = ""
        if answer not in ("kvm", "tcg"):
            answer = "kvm" if kvm_runs_ovmf() else "tcg"
            with open(cache + ".tmp", "w") as f:
                f.write(answer + "\n")
            os.replace(cache + ".tmp", cache)
    _accel_cached = answer
    return answer


# --------------------------------------------------------------- disks

@dataclass
class Disk:
    """A raw image and how it is attached: 'usb' (removable USB storage),
    'nvme', 'virtio', 'ahci' (fixed disks) or 'cdrom' (AHCI optical drive)."""
    path: str
    bus: str = "nvme"
    readonly: bool = False

    def __post_init__(self):
        self.path = os.fspath(self.path)
        if self.bus not in BUSES:
            raise ValueError(f"unknown disk bus {self.bus!r}")


def _qpath(path: str) -> str:
    """A path inside a QEMU option list (commas are doubled)."""
    return os.path.abspath(path).replace(",", ",,")


def _disk_args(disks: Sequence[Disk], boot_order: bool) -> List[str]:
    args: List[str] = []
    ahci_port = 0
    if any(d.bus == "usb" for d in disks):
        args += ["-device", "qemu-xhci,id=xhci"]
    for n, disk in enumerate(disks):
        if not os.path.exists(disk.path):
            raise BootError(f"disk image {disk.path} does not exist")
        drive = f"if=none,id=disk{n},format=raw,file={_qpath(disk.path)}"
        if disk.readonly or disk.bus == "cdrom":
            drive += ",readonly=on"
        args += ["-drive", drive]
        order = f",bootindex={n}" if boot_order else ""
        if disk.bus == "usb":
            device = f"usb-storage,bus=xhci.0,drive=disk{n},removable=on"
        elif disk.bus == "nvme":
            device = f"nvme,drive=disk{n},serial=PELORA{n:04d}"
        elif disk.bus == "virtio":
            device = f"virtio-blk-pci,drive=disk{n}"
        else:
            kind = "ide-cd" if disk.bus == "cdrom" else "ide-hd"
            device = f"{kind},drive=disk{n},bus=ide.{ahci_port}"
            ahci_port += 1
        args += ["-device", device + order]
    return args


# -------------------------------------------------------------- serial

_ANSI = re.compile(rb"\x1b(\[[0-9;=?]*[A-Za-z]|[()][0-9A-Za-z]|[@-Z\\-_])")


def decode_serial(data: bytes) -> str:
    # The firmware's terminal speaks PC-ANSI, whose box drawing is cp437.
    return data.decode("cp437")


def strip_ansi(data: bytes) -> bytes:
    return _ANSI.sub(b"", data)


def parse_schedule(text: str) -> List[Tuple[float, str]]:
    """'T:ITEM,T:ITEM' -> [(T, ITEM)] sorted by time."""
    items = []
    for part in filter(None, (p.strip() for p in text.split(","))):
        when, sep, what = part.partition(":")
        if not sep or not what:
            raise ValueError(f"expected T:ITEM, got {part!r}")
        items.append((float(when), what.strip()))
    return sorted(items, key=lambda item: item[0])


# ---------------------------------------------------------------- runs

@dataclass
class BootResult:
    serial: str = ""                 # serial output (cp437 decoded)
    serial_bytes: bytes = b""
    exit_code: Optional[int] = None  # v of the guest's outb(0xF4, v)
    ended_by: str = ""               # debug-exit reset poweroff quit closed timeout killed qemu-error
    timed_out: bool = False
    qemu_status: Optional[int] = None
    resets: int = 0                  # guest resets seen (with reboot allowed)
    duration: float = 0.0
    accel: str = ""
    stderr: str = ""
    screenshots: List[str] = field(default_factory=list)
    workdir: Optional[str] = None    # kept only with keep_workdir / PELORA_E2E_KEEP

    @property
    def serial_plain(self) -> str:
        return decode_serial(strip_ansi(self.serial_bytes))


class Boot:
    """One QEMU run.  Use as a context manager (start on enter, kill and
    clean up on exit) or call start() and close() yourself.

    images      paths or Disk objects; a path is removable USB storage when
                it is the first and usb=True, else a fixed disk on fixed_bus
    timeout     hard limit in seconds from start; a watchdog kills QEMU then
    secure_boot Secure Boot firmware (SMM, secure flash)
    vars_file   keep the variables in this file across runs (created from
                the template when missing); default a fresh copy per run
    no_reboot   a guest reset ends the run (ended_by 'reset'); with False
                the machine restarts and result.resets counts the resets
    boot_order  give the images bootindex 0, 1, ... in order
    accel, cpu  override the probe and the CPU model
    font        8x16 font for screen_text (default build/gen/font8x16.bin)
    echo        a text stream that receives the serial output as it comes
    """

    def __init__(self, images: Sequence[Union[str, os.PathLike, Disk]] = (),
                 timeout: float = 120.0, *, secure_boot: bool = False,
                 vars_file: Optional[str] = None, usb: bool = False,
                 fixed_bus: str = "nvme", memory: int = 1024, cpus: int = 1,
                 no_reboot: bool = True, boot_order: bool = True,
                 accel: Optional[str] = None, cpu: Optional[str] = None,
                 extra_args: Sequence[str] = (), font: Optional[str] = None,
                 keep_workdir: Optional[bool] = None, echo=None):
        if fixed_bus not in FIXED_BUSES:
            raise ValueError(f"fixed_bus must be one of {FIXED_BUSES}")
        self.disks: List[Disk] = []
        for n, image in enumerate(images):
            if isinstance(image, Disk):
                self.disks.append(image)
            else:
                self.disks.append(Disk(image, "usb" if usb and n == 0 else fixed_bus))
        self.timeout = float(timeout)
        self.secure_boot = secure_boot
        self.vars_file = vars_file
        self.memory, self.cpus, self.cpu = memory, cpus, cpu
        self.no_reboot, self.boot_order = no_reboot, boot_order
        self.accel = accel
        self.extra_args = list(extra_args)
        self.font = font
        self.keep_workdir = (os.environ.get("PELORA_E2E_KEEP") == "1"
                             if keep_workdir is None else keep_workdir)
        self.echo = echo
        self.proc: Optional[subprocess.Popen] = None
        self.qmp: Optional[Qmp] = None
        self.workdir: Optional[str] = None
        self.result: Optional[BootResult] = None
        self._serial = bytearray()
        self._serial_file = None
        self._echo_pending = b""
        self._started = 0.0
        self._deadline = 0.0
        self._timed_out = False
        self._screenshots: List[str] = []
        self._watchdog: Optional[threading.Thread] = None
        self._stop = threading.Event()

    # ---- life cycle

    def __enter__(self) -> "Boot":
        self.start()
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def _command(self) -> List[str]:
        accel = self.accel or choose_accel()
        self.accel = accel
        machine = "q35,smm=on" if self.secure_boot else "q35"
        cpu = self.cpu or ("host" if accel == "kvm" else "max")
        code = OVMF_CODE_SECBOOT if self.secure_boot else OVMF_CODE
        if self.vars_file:
            vars_path = os.path.abspath(self.vars_file)
            if not os.path.exists(vars_path):
                shutil.copyfile(OVMF_VARS, vars_path)
        else:
            vars_path = os.path.join(self.workdir, "vars.fd")
            shutil.copyfile(OVMF_VARS, vars_path)
        argv = [QEMU, "-nodefaults", "-machine", machine, "-accel", accel, "-cpu", cpu,
                "-m", str(self.memory), "-smp", str(self.cpus)]
        argv += _firmware_args(code, vars_path)
        if self.secure_boot:
            # The secure variable store is only writable from SMM.
            argv += ["-global", "driver=cfi.pflash01,property=secure,value=on",
                     "-global", "ICH9-LPC.disable_s3=1"]
        argv += ["-display", "none", "-vga", "std",
                 "-serial", f"file:{self.serial_path}",
                 "-qmp", f"unix:{self.qmp_path},server=on,wait=off",
                 "-device", f"isa-debug-exit,iobase={DEBUG_EXIT_PORT:#x},iosize=0x04"]
        if self.no_reboot:
            argv.append("-no-reboot")
        argv += _disk_args(self.disks, self.boot_order)
        return argv + self.extra_args

    def start(self) -> "Boot":
        if self.proc:
            raise BootError("already started")
        self.workdir = tempfile.mkdtemp(prefix="pelora-qemu-")
        self.serial_path = os.path.join(self.workdir, "serial.txt")
        self.qmp_path = os.path.join(self.workdir, "qmp.sock")
        self.stderr_path = os.path.join(self.workdir, "stderr.txt")
        try:
            argv = self._command()
            with open(os.path.join(self.workdir, "command.txt"), "w") as f:
                f.write(" ".join(argv) + "\n")
            with open(self.stderr_path, "wb") as err:
                self._started = time.monotonic()
                self._deadline = self._started + self.timeout
                self.proc = _spawn(argv, subprocess.DEVNULL, err)
            self._watchdog = threading.Thread(target=self._watch, daemon=True)
            self._watchdog.start()
            try:
                self.qmp = Qmp(self.qmp_path, min(self._deadline, time.monotonic() + 15),
                               lambda: self.proc.poll() is None)
            except QmpError as e:
                raise BootError(str(e)) from None
        except (BootError, OSError) as e:
            self.close()
            details = f":\n{self.result.stderr}" if self.result.stderr else ""
            raise BootError(f"QEMU failed to start ({e}){details}") from None
        except BaseException:
            self.close()
            raise
        return self

    def _watch(self) -> None:
        # The hard limit holds whatever the test thread is doing.
        if not self._stop.wait(max(0.0, self._deadline - time.monotonic())):
            if self.proc.poll() is None:
                self._timed_out = True
                _kill_group(self.proc)

    def close(self) -> BootResult:
        """Kill QEMU if it still runs, collect the result, clean up."""
        if self.result:
            return self.result
        ended_by = None
        if self.proc and self.proc.poll() is None:
            ended_by = "closed"
        if self.proc:
            _kill_group(self.proc)
        self._stop.set()
        if self.qmp:
            self.qmp._reader.join(timeout=2)
            self.qmp.close()
        self.result = self._collect(ended_by)
        if self._serial_file:
            self._serial_file.close()
            self._serial_file = None
        if self.workdir:
            if self.keep_workdir:
                self.result.workdir = self.workdir
                print(f"qemu_boot: kept {self.workdir}", file=sys.stderr)
            else:
                shutil.rmtree(self.workdir, ignore_errors=True)
        return self.result

    def _collect(self, ended_by: Optional[str]) -> BootResult:
        self._poll_serial()
        status = self.proc.returncode if self.proc else None
        stderr = ""
        if self.workdir and os.path.exists(self.stderr_path):
            with open(self.stderr_path, "rb") as f:
                stderr = f.read().decode(errors="replace")
        events = self.qmp.events if self.qmp else []
        shutdown = [e for e in events if e["event"] == "SHUTDOWN"]
        reason = shutdown[-1].get("data", {}).get("reason", "") if shutdown else ""
        exit_code = None
        if self._timed_out:
            ended_by = "timeout"
        elif ended_by:
            pass
        elif status is not None and status > 0 and status & 1 and self.qmp and not shutdown:
            # isa-debug-exit: QEMU exits with (v << 1) | 1 and no SHUTDOWN
            # event; an exit status has 8 bits, so v arrives modulo 128.
            exit_code, ended_by = status >> 1, "debug-exit"
        elif status is not None and status < 0:
            ended_by = "killed"
        elif reason == "guest-reset":
            ended_by = "reset"
        elif reason == "guest-shutdown":
            ended_by = "poweroff"
        elif reason.startswith("host-qmp"):
            ended_by = "quit"
        else:
            ended_by = "qemu-error"
        return BootResult(
            serial=decode_serial(bytes(self._serial)), serial_bytes=bytes(self._serial),
            exit_code=exit_code, ended_by=ended_by, timed_out=self._timed_out,
            qemu_status=status, resets=sum(e["event"] == "RESET" for e in events),
            duration=time.monotonic() - self._started if self._started else 0.0,
            accel=self.accel or "", stderr=stderr, screenshots=list(self._screenshots))

    # ---- state

    @property
    def alive(self) -> bool:
        return bool(self.proc) and self.proc.poll() is None

    @property
    def elapsed(self) -> float:
        return time.monotonic() - self._started

    @property
    def remaining(self) -> float:
        return max(0.0, self._deadline - time.monotonic())

    def _poll_serial(self) -> None:
        if self.result:
            return  # closed: the buffer holds everything
        if self._serial_file is None:
            if not self.workdir or not os.path.exists(self.serial_path):
                return
            self._serial_file = open(self.serial_path, "rb")
        chunk = self._serial_file.read()
        if chunk:
            self._serial += chunk
            if self.echo:
                self._echo(chunk)

    def _echo(self, chunk: bytes) -> None:
        # Escape sequences would clear the user's terminal: drop them, and
        # hold back a sequence cut off at the end of the chunk.
        data = self._echo_pending + chunk
        cut = data.rfind(b"\x1b")
        if cut >= 0 and not _ANSI.match(data, cut) and len(data) - cut < 16:
            data, self._echo_pending = data[:cut], data[cut:]
        else:
            self._echo_pending = b""
        text = decode_serial(strip_ansi(data)).replace("\r\n", "\n")
        self.echo.write(text)
        self.echo.flush()

    @property
    def serial_bytes(self) -> bytes:
        self._poll_serial()
        return bytes(self._serial)

    @property
    def serial(self) -> str:
        return decode_serial(self.serial_bytes)

    def serial_tail(self, lines: int = 40) -> str:
        """The last lines of the serial output (ANSI stripped), for messages."""
        text = decode_serial(strip_ansi(self.serial_bytes))
        return "\n".join(text.splitlines()[-lines:])

    def events(self) -> List[str]:
        return self.qmp.event_names() if self.qmp else []

    # ---- waiting

    def sleep(self, seconds: float) -> None:
        """Sleep, but not past the hard deadline nor the end of QEMU."""
        end = min(time.monotonic() + seconds, self._deadline)
        while self.alive and time.monotonic() < end:
            self._poll_serial()
            time.sleep(min(0.05, max(0.0, end - time.monotonic())))
        self._poll_serial()

    def wait_serial(self, pattern, timeout: Optional[float] = None, since: int = 0):
        """Wait until `pattern` (text, bytes or compiled regex) appears in
        the serial output after byte offset `since` (take it as
        len(vm.serial_bytes) before an action to see only what follows);
        the text matches with or without its ANSI escapes.  Returns the
        match, or None when the time runs out or QEMU ends."""
        if isinstance(pattern, str):
            regex = re.compile(re.escape(pattern.encode("cp437")))
        elif isinstance(pattern, bytes):
            regex = re.compile(re.escape(pattern))
        elif isinstance(pattern.pattern, str):
            regex = re.compile(pattern.pattern.encode("cp437"), pattern.flags & ~re.UNICODE)
        else:
            regex = pattern
        end = self._deadline if timeout is None else min(self._deadline,
                                                          time.monotonic() + timeout)
        while True:
            data = self.serial_bytes[since:]
            match = regex.search(data) or regex.search(strip_ansi(data))
            if match or not self.alive or time.monotonic() >= end:
                return match
            time.sleep(0.05)

    def wait(self, timeout: Optional[float] = None, before_kill=None) -> BootResult:
        """Wait until QEMU ends; at the deadline (the hard one, or `timeout`
        from now when sooner) call before_kill(self) while QEMU still runs,
        then kill it and report a timeout.  Returns the result (and closes)."""
        end = self._deadline if timeout is None else min(self._deadline,
                                                          time.monotonic() + timeout)
        margin = 1.0 if before_kill else 0.0
        while self.alive and time.monotonic() < end - margin:
            self._poll_serial()
            time.sleep(0.05)
        if self.alive:
            if before_kill:
                try:
                    before_kill(self)
                except BootError as e:
                    print(f"qemu_boot: {e}", file=sys.stderr)
            if self.alive:
                self._timed_out = True
        return self.close()

    # ---- QMP actions

    def _qmp(self, name: str, **arguments):
        if not self.qmp or not self.alive:
            raise BootError(f"QMP {name}: QEMU is not running")
        try:
            return self.qmp.command(name, timeout=max(0.1, min(10.0, self.remaining)),
                                    **arguments)
        except QmpError as e:
            raise BootError(str(e)) from None

    def send_key(self, key: str, hold_ms: int = 100) -> None:
        """Press one key or chord given as QEMU qcode names ('ret', 'f8',
        'ctrl-alt-delete')."""
        self._qmp("send-key", keys=key_chord(key), **{"hold-time": hold_ms})

    def send_keys(self, keys: Sequence[str], interval: float = 0.3) -> None:
        for key in keys:
            self.send_key(key)
            self.sleep(interval)

    def type_text(self, text: str, interval: float = 0.3) -> None:
        self.send_keys(text_keys(text), interval)

    def screendump(self, path: Optional[str] = None) -> bytes:
        """The current screen as PPM bytes; also saved to `path` (PNG when
        it ends in .png, else PPM)."""
        target = os.path.join(self.workdir, f"shot{len(self._screenshots)}-{time.time_ns()}.ppm")
        self._qmp("screendump", filename=target)
        with open(target, "rb") as f:
            data = f.read()
        os.unlink(target)
        if path:
            with open(path, "wb") as f:
                if path.lower().endswith(".png"):
                    f.write(screen.encode_png(screen.decode_ppm(data)))
                else:
                    f.write(data)
            self._screenshots.append(path)
        return data

    def _font(self, font):
        font = font or self.font or DEFAULT_FONT
        if isinstance(font, str) and not os.path.exists(font):
            raise BootError(f"font {font} not found (build it, or pass font=)")
        return font

    def screen_cells(self, font=None):
        return screen.screen_cells(self.screendump(), self._font(font))

    def screen_text(self, font=None) -> List[str]:
        return screen.screen_text(self.screendump(), self._font(font))

    def wait_screen(self, text: str, timeout: Optional[float] = None, font=None,
                    interval: float = 0.5) -> Optional[List[str]]:
        """Poll screendumps until a decoded row contains `text`; returns the
        rows, or None when the time runs out or QEMU ends."""
        font = screen.Font.load(self._font(font))
        end = self._deadline if timeout is None else min(self._deadline,
                                                          time.monotonic() + timeout)
        while self.alive and time.monotonic() < end:
            try:
                rows = screen.screen_text(self.screendump(), font)
            except BootError:
                if not self.alive:
                    return None
                raise
            if any(text in row for row in rows):
                return rows
            self.sleep(interval)
        return None

    # ---- the loader's start-up

    def pass_preamble(self, timeout: float = 100.0) -> bytes:
        """The start of every loader run: waits for the loader's first serial mark and its
        Secure Boot state line; when the firmware is in Setup Mode the loader offers to enroll
        its keys, and the offer is declined and its answer awaited. Returns the state line.
        Raises AssertionError (a test failure) with the serial tail when a mark does not
        come."""
        if not self.wait_serial(FIRST_MARK, timeout):
            raise AssertionError("no first mark of the loader\n" + self.serial_tail())
        state = self.wait_serial(STATE_LINE, 60)
        if not state:
            raise AssertionError("no Secure Boot state line\n" + self.serial_tail())
        if state.group(1) == b"KURULUM":
            if not self.wait_serial(OFFER_PROMPT, 60):
                raise AssertionError("no key enrollment offer\n" + self.serial_tail())
            self.send_key("h")
            if not self.wait_serial(OFFER_DECLINED, 60):
                raise AssertionError("the offer was not declined\n" + self.serial_tail())
        return state.group(0)

    def quit(self) -> BootResult:
        """Ask QEMU to quit and collect the result."""
        if self.alive:
            try:
                self._qmp("quit")
            except BootError:
                pass
            end = time.monotonic() + 5
            while self.alive and time.monotonic() < end:
                time.sleep(0.05)
        return self.close()


def run(images: Sequence[Union[str, Disk]], timeout: float,
        keys: Sequence[Tuple[float, str]] = (), shots: Sequence[Tuple[float, str]] = (),
        after: Optional[str] = None, final_screenshot: Optional[str] = None,
        final_screen: Optional[list] = None, **options) -> BootResult:
    """Boot, press `keys` and take `shots` at their times (seconds from
    start, or from the moment `after` appeared on the serial port), and wait
    for the end of the run.  With `final_screenshot` (a path) and/or
    `final_screen` (a list to receive the ppm bytes) the screen is captured
    just before the timeout kills QEMU."""
    actions = sorted([(t, "key", k) for t, k in keys] + [(t, "shot", p) for t, p in shots],
                     key=lambda a: a[0])

    def capture(vm):
        data = vm.screendump(final_screenshot)
        if final_screen is not None:
            final_screen.append(data)

    want_final = final_screenshot or final_screen is not None
    with Boot(images, timeout, **options) as vm:
        origin = vm._started
        if after is not None and actions:
            if vm.wait_serial(after) is None:
                actions = []  # never appeared: nothing to press
            origin = time.monotonic()
        for when, kind, what in actions:
            vm.sleep(origin + when - time.monotonic())
            if not vm.alive:
                break
            try:
                if kind == "key":
                    vm.send_key(what)
                else:
                    vm.screendump(what)
            except BootError as e:
                if vm.alive:
                    raise
                print(f"qemu_boot: {e}", file=sys.stderr)
        return vm.wait(before_kill=capture if want_final else None)


# -------------------------------------------------------- command line

def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description="Boot disk images in QEMU with OVMF.",
                                     epilog="See the top of this file for details.")
    parser.add_argument("images", nargs="*", help="raw disk images, boot disk first")
    parser.add_argument("--timeout", type=float, required=True)
    parser.add_argument("--secure-boot", action="store_true")
    parser.add_argument("--vars")
    parser.add_argument("--usb", action="store_true")
    parser.add_argument("--fixed-bus", choices=FIXED_BUSES, default="nvme")
    parser.add_argument("--keys", default="", help='"T:KEY,T:KEY..."')
    parser.add_argument("--after", help="key and shot times count from this serial text")
    parser.add_argument("--shots", default="", help='"T:FILE,..."')
    parser.add_argument("--screen-text", action="store_true")
    parser.add_argument("--screenshot")
    parser.add_argument("--font", default=DEFAULT_FONT)
    parser.add_argument("--memory", type=int, default=1024)
    parser.add_argument("--reboot", action="store_true", help="a guest reset restarts it")
    parser.add_argument("--quiet", action="store_true", help="do not copy the serial output")
    args = parser.parse_args(argv)
    try:
        keys, shots = parse_schedule(args.keys), parse_schedule(args.shots)
    except ValueError as e:
        parser.error(str(e))
    if args.screen_text and not os.path.exists(args.font):
        parser.error(f"font {args.font} not found; pass --font")

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    final = [] if args.screen_text else None
    try:
        result = run(args.images, args.timeout, keys=keys, shots=shots, after=args.after,
                     final_screenshot=args.screenshot, final_screen=final,
                     secure_boot=args.secure_boot, vars_file=args.vars, usb=args.usb,
                     fixed_bus=args.fixed_bus, memory=args.memory,
                     no_reboot=not args.reboot, echo=None if args.quiet else sys.stdout)
    except BootError as e:
        print(f"qemu_boot: {e}", file=sys.stderr)
        return 125
    if final:
        print("\n--- screen ---")
        for line in screen.screen_text(final[0], args.font):
            print(line.rstrip())
    how = result.ended_by + (f" code {result.exit_code:#x}" if result.exit_code is not None else "")
    print(f"\nqemu_boot: ended by {how} after {result.duration:.1f} s ({result.accel})",
          file=sys.stderr)
    if result.ended_by == "qemu-error" and result.stderr:
        print(result.stderr, file=sys.stderr)
    if result.exit_code is not None:
        return result.exit_code
    if result.timed_out:
        return 124
    return 0 if result.ended_by in ("reset", "poweroff", "quit") else 125


if __name__ == "__main__":
    sys.exit(main())
