#!/usr/bin/env python3
"""Benchmark of the RAM disk load (not a test).

A 1 GiB image made by xorriso is put on a stick image by `pelora-bellek prepare`. For each disk
controller (USB storage, AHCI, NVMe, virtio) the stick is attached to QEMU with OVMF on that
controller and three programs read the image's sectors from it:
  raw    a minimal EFI application built here that reads the same sectors with ReadBlocks
         calls of 4 MiB on the partition's block device into memory of the image's size, as
         the loader must (the firmware's own disk path at its best); timed between its marks
         "[raw] start at <address>" and "[raw] done"; it then frees that memory and starts
         the loader, which the stick keeps beside it;
  ours   the loader, in the same QEMU run: the live entry of the default sarnvel.ini loads
         pelora.iso into memory (FAT reader, 4 MiB reads into the final pages); timed between
         its serial marks "[ramdisk] loading" and "[ramdisk] <bytes> bytes at <address>";
  grub   GRUB (grub-efi-amd64-bin, a standalone image made here) mounting the image with
         loopback and reading the whole file (hashsum crc32), in a QEMU run of its own; timed
         between its echo marks.
The marks are timestamped on the host as they arrive on the serial port (polled every 5 ms).
Raw and ours share a QEMU run because the speed of the same program moves by a factor of two
between QEMU runs on this host (the firmware polls for each request's end with a growing stall
of up to about 1 ms, so a request's time is rounded up to the next poll, and which poll depends
on how fast the host copies 4 MiB in that run); inside one run the two see the same host.
What the second place of a run costs or gives any reader is shown by --control-runs runs that
start the raw reader a second time in the loader's place: their column raw2/raw is the second
instance's speed over the first's. The goal is judged on ours/raw as measured, without it.
Most of the spread of ours/raw lies in the firmware: time stamp counts around each ReadBlocks
call showed the same 4 MiB calls taking up to a third more or less time in the loader than in
the raw reader of the same run, either way, while the loader's own work between them (progress,
file layer) was some 5 % of its load.
On AHCI the firmware's driver is the limit for every reader: it clears a 1 MiB command table
for each ATA command it sends, which under QEMU's emulated CPU takes most of a read's time (the
raw reader's speed there hardly depends on its call size: 1, 4 and 16 MiB calls all read at 100
to 180 MB/s). Before every run the image's sectors of the stick file are read on the host, so
that each run finds them in the host's page cache and none pays for the host's disk (a cold
first run was ten times slower than the next). There are --runs runs of the pair,
--control-runs of the control and --grub-runs of GRUB. Printed per controller: the median MB/s
of each with its range, and the ratios ours/raw (the median of the runs' ratios, with their
range; goal >= 0.9) and ours/grub (goal >= 10). Both programs print where their image landed:
the loader reads memory above 4 GiB through its 1 MiB bounce buffer, so --memory decides which
path is measured (with 2560 MiB the 1 GiB image fits below 4 GiB; with 3072 MiB OVMF's low
memory has no free run of 1 GiB and the image goes above 4 GiB). Guest memory is preallocated on
the host (see PREALLOC).

    python3 bench/ramdisk.py [--size BYTES] [--stick BYTES] [--buses usb,ahci,nvme,virtio]
                             [--runs N] [--grub-runs N] [--control-runs N] [--memory MIB]
                             [--bin PATH]
"""
import argparse
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from qemu_boot import Boot, Disk  # noqa: E402

MIB = 1 << 20
STICK = 32000000000  # a common stick; its 16 KiB clusters keep the FAT of 1 GiB in the cache
RAW_GOAL, GRUB_GOAL = 0.9, 10.0
NEXT_PATH = "\\EFI\\BOOT\\NEXT.EFI"  # the second program of a run, beside the raw reader
# The guest's memory is allocated on the host before it starts. Without this, the first write
# to every guest page costs the host a page fault: the raw reader's 4 MiB calls ran several
# times faster into one buffer used again and again than into fresh memory of the image's
# size, so the time depended on which guest pages happen to have been touched before, not on
# the disk path.
PREALLOC = ["-mem-prealloc"]

# The raw reader: reads BLOCKS blocks from START_LBA of the partition it was started from, in
# calls of 4 MiB into one allocation of their size, and marks start and end on COM1; then it
# frees the allocation and starts the program NEXT when built with one, or powers the machine off.
RAW_READER = r"""
#include "uefi/uefi.h"

static void Out(unsigned short port, unsigned char value) {
  __asm__ volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}
static unsigned char In(unsigned short port) {
  unsigned char value;
  __asm__ volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}
static void Mark(const char* text) {
  for (; *text; ++text) {
    for (int i = 0; i < 100000 && !(In(0x3FD) & 0x20); ++i) {}
    Out(0x3F8, (unsigned char)*text);
  }
}

#ifdef NEXT
// Loads and starts the file `path` of the partition `device`: the partition's device path with a
// file path node appended.
static void Start(EFI_HANDLE image, EFI_BOOT_SERVICES* bs, EFI_HANDLE device, const CHAR16* path) {
  EFI_GUID pathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  EFI_DEVICE_PATH_PROTOCOL* parent = nullptr;
  if (bs->HandleProtocol(device, &pathGuid, (VOID**)&parent) != EFI_SUCCESS) return;
  EfiDevicePathCursor cursor(parent);
  while (cursor.Node()) cursor.Next();
  if (cursor.Malformed()) return;
  UINTN prefix = (const UINT8*)cursor.EndNode() - (const UINT8*)parent;
  UINTN chars = 0;
  while (path[chars]) ++chars;
  UINTN fileNode = SIZE_OF_FILEPATH_DEVICE_PATH + 2 * (chars + 1);
  UINT8* whole = nullptr;
  if (bs->AllocatePool(EfiLoaderData, prefix + fileNode + sizeof(EFI_DEVICE_PATH_PROTOCOL),
                       (VOID**)&whole) != EFI_SUCCESS) {
    return;
  }
  for (UINTN i = 0; i < prefix; ++i) whole[i] = ((const UINT8*)parent)[i];
  auto* file = (EFI_DEVICE_PATH_PROTOCOL*)(whole + prefix);
  file->Type = MEDIA_DEVICE_PATH;
  file->SubType = MEDIA_FILEPATH_DP;
  SetDevicePathNodeLength(file, (UINT16)fileNode);
  UINT8* name = whole + prefix + SIZE_OF_FILEPATH_DEVICE_PATH;
  for (UINTN i = 0; i <= chars; ++i) {  // the node's characters sit at odd offsets: bytewise
    name[2 * i] = (UINT8)path[i];
    name[2 * i + 1] = (UINT8)(path[i] >> 8);
  }
  SetDevicePathEndNode((EFI_DEVICE_PATH_PROTOCOL*)(whole + prefix + fileNode));
  EFI_HANDLE next = nullptr;
  if (bs->LoadImage(FALSE, image, (EFI_DEVICE_PATH_PROTOCOL*)whole, nullptr, 0, &next) ==
      EFI_SUCCESS) {
    bs->StartImage(next, nullptr, nullptr);
  }
}
#endif

extern "C" EFI_STATUS EFIAPI RawMain(EFI_HANDLE image, EFI_SYSTEM_TABLE* system) {
  EFI_BOOT_SERVICES* bs = system->BootServices;
  EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
  EFI_BLOCK_IO_PROTOCOL* io = nullptr;
  EFI_GUID loadedGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID, ioGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
  if (bs->HandleProtocol(image, &loadedGuid, (VOID**)&loaded) != EFI_SUCCESS ||
      bs->HandleProtocol(loaded->DeviceHandle, &ioGuid, (VOID**)&io) != EFI_SUCCESS) {
    Mark("[raw] no block device\r\n");
    return 1;
  }
  // Like the loader, the bytes go to memory of the image's whole size, one 4 MiB call after
  // the other into consecutive addresses.
  const UINT64 chunk = 4u << 20;
  UINT32 blockSize = io->Media->BlockSize;
  EFI_PHYSICAL_ADDRESS buffer = 0;
  const UINTN pages = (BLOCKS * blockSize + 4095) / 4096;
  if (bs->AllocatePages(AllocateAnyPages, EfiLoaderData, pages, &buffer) != EFI_SUCCESS) {
    Mark("[raw] no memory\r\n");
    return 1;
  }
  const EFI_PHYSICAL_ADDRESS start = buffer;
  UINT64 lba = START_LBA, left = BLOCKS, perCall = chunk / blockSize;
  char text[] = "[raw] start at 0000000000000000\r\n";
  for (int i = 0; i < 16; ++i) text[30 - i] = "0123456789abcdef"[(buffer >> (4 * i)) & 15];
  Mark(text);
  while (left > 0) {
    UINT64 count = left < perCall ? left : perCall;
    if (io->ReadBlocks(io, io->Media->MediaId, lba, count * blockSize, (VOID*)buffer) !=
        EFI_SUCCESS) {
      Mark("[raw] read error\r\n");
      return 1;
    }
    buffer += count * blockSize;
    lba += count;
    left -= count;
  }
  Mark("[raw] done\r\n");
  bs->FreePages(start, pages);
#ifdef NEXT
  // The next program of the run: NEXT on the same partition, started like a boot option.
  Start(image, bs, loaded->DeviceHandle, NEXT);
  Mark("[raw] next failed\r\n");
#endif
  system->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return 0;
}
"""

GRUB_CFG = """set timeout=0
insmod part_msdos
insmod fat
insmod loopback
insmod iso9660
insmod hashsum
echo "[grub] start"
loopback loop (hd0,msdos1)/pelora.iso
hashsum --hash crc32 (hd0,msdos1)/pelora.iso
echo "[grub] done"
halt
"""


def find_bin():
    for c in [os.path.join(ROOT, "build/asan/preparer/pelora-bellek"),
              os.path.join(ROOT, "build/host/preparer/pelora-bellek"),
              os.path.join(ROOT, "build/out/pelora-bellek")]:
        if os.access(c, os.X_OK):
            return c
    sys.exit("pelora-bellek not built (make build)")


def mtools(*argv):
    subprocess.run(list(argv), check=True, capture_output=True,
                   env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))


def iso_extent(stick, size):
    """The partition-relative first sector and the sector count of pelora.iso, which the
    preparer writes first and in one run of clusters on the fresh volume."""
    with open(stick, "rb") as f:
        f.seek(446 + 8)
        start = struct.unpack("<I", f.read(4))[0] * 512
        f.seek(start)
        boot = f.read(512)
        sector, cluster = struct.unpack_from("<H", boot, 11)[0], boot[13]
        reserved, fats = struct.unpack_from("<H", boot, 14)[0], boot[16]
        per_fat = struct.unpack_from("<I", boot, 36)[0]
        root = struct.unpack_from("<I", boot, 44)[0]
        data = reserved + fats * per_fat
        f.seek(start + (data + (root - 2) * cluster) * sector)
        directory = f.read(cluster * sector)
    for at in range(0, len(directory), 32):
        entry = directory[at:at + 32]
        if entry[:11].upper() == b"PELORA  ISO":
            first = struct.unpack_from("<H", entry, 20)[0] << 16 | struct.unpack_from("<H", entry, 26)[0]
            assert sector == 512
            return data + (first - 2) * cluster, (size + 511) // 512
    sys.exit("pelora.iso not found in the stick's root directory")


def build_raw(work, start_lba, blocks, next_path=None):
    """The raw reader; with `next_path` (a path on the stick's partition, e.g.
    "\\EFI\\BOOT\\NEXT.EFI") it starts that program once it has read the image."""
    name = "raw_next" if next_path else "raw"
    source = os.path.join(work, name + ".cpp")
    with open(source, "w") as f:
        f.write(RAW_READER)
    obj, efi = os.path.join(work, name + ".obj"), os.path.join(work, name + ".efi")
    defines = ["-DNEXT=u\"%s\"" % next_path.replace("\\", "\\\\")] if next_path else []
    subprocess.run(["clang++", "--target=x86_64-unknown-windows", "-ffreestanding", "-nostdlibinc",
                    "-fno-exceptions", "-fno-rtti", "-mno-red-zone", "-fshort-wchar",
                    "-mgeneral-regs-only", "-fno-stack-protector", "-mno-stack-arg-probe", "-O2",
                    "-std=c++20", "-I", os.path.join(ROOT, "include"),
                    "-DSTART_LBA=%dull" % start_lba, "-DBLOCKS=%dull" % blocks, *defines,
                    "-c", source, "-o", obj], check=True)
    subprocess.run(["lld-link", "/subsystem:efi_application", "/entry:RawMain", "/nodefaultlib",
                    "/dynamicbase", "/machine:x64", "/out:" + efi, obj], check=True,
                   capture_output=True)
    return efi


def build_grub(work):
    cfg = os.path.join(work, "grub.cfg")
    with open(cfg, "w") as f:
        f.write(GRUB_CFG)
    efi = os.path.join(work, "grubx64.efi")
    subprocess.run(["grub-mkstandalone", "-O", "x86_64-efi", "-o", efi, "--locales=", "--fonts=",
                    "--themes=", "--modules=part_msdos fat loopback iso9660 hashsum halt echo",
                    "boot/grub/grub.cfg=" + cfg], check=True, capture_output=True)
    return efi


def with_loader(stick, loader, path, next_program=None):
    """A copy of `stick` at `path` that boots `loader`, with `next_program` kept beside it as
    NEXT_PATH when given."""
    subprocess.run(["cp", "--sparse=always", stick, path], check=True)
    mtools("mcopy", "-o", "-i", path + "@@1M", loader, "::EFI/BOOT/BOOTX64.EFI")
    if next_program:
        mtools("mcopy", "-o", "-i", path + "@@1M", next_program,
               "::" + NEXT_PATH.replace("\\", "/").lstrip("/"))
    return path


def mark(vm, pattern, limit, since=0):
    """Waits for a serial mark (text or regex), polling every 5 ms; the match and the offset
    just past it."""
    regex = pattern if isinstance(pattern, re.Pattern) else re.compile(re.escape(pattern))
    regex = re.compile(regex.pattern.encode("cp437"))
    end = time.monotonic() + limit
    while time.monotonic() < end and vm.alive:
        found = regex.search(vm.serial_bytes, since)
        if found:
            return found, found.end()
        time.sleep(0.005)
    raise RuntimeError("no %r:\n%s" % (pattern, vm.serial_tail()))


def timed(vm, start, end, limit, since=0):
    """Seconds between the serial marks `start` and `end` (the first ones after offset `since`),
    the match of each and the offset just past the end mark."""
    first, at = mark(vm, start, limit, since)
    began = time.monotonic()
    last, after = mark(vm, end, limit, at)
    return time.monotonic() - began, first, last, after


# The byte range of the image inside the stick files (set once the stick is made).
IMAGE_RANGE = (0, 0)


def warm(stick):
    """Reads the image's bytes of a stick file into the host's page cache."""
    start, length = IMAGE_RANGE
    with open(stick, "rb", buffering=0) as f:
        f.seek(start)
        while length > 0:
            got = f.read(min(length, 64 * MIB))
            if not got:
                break
            length -= len(got)


def wait_ours(vm, size, limit=300):
    """Seconds of the loader's load (from the start of the loader's run on `vm`: the key
    enrollment offer declined, the menu's live entry started) and the image's address."""
    if vm.wait_serial("Seciminiz (E/H)", 120):
        vm.send_key("h")
    # The menu's countdown starts the live entry; should it not, Enter does.
    try:
        _, at = mark(vm, "[ramdisk] loading", 60)
    except RuntimeError:
        vm.send_key("ret")
        _, at = mark(vm, "[ramdisk] loading", 60)
    began = time.monotonic()
    last, _ = mark(vm, re.compile(r"\[ramdisk\] %d bytes at ([0-9A-Fa-f]+)" % size), limit, at)
    return time.monotonic() - began, int(last.group(1), 16)


RAW_START = re.compile(r"\[raw\] start at ([0-9a-f]{16})")


def run_pair(stick, bus, size, memory):
    """One QEMU run of the raw reader and then the loader it starts: the seconds and image
    address of each."""
    warm(stick)
    with Boot([Disk(stick, bus)], timeout=600, memory=memory, extra_args=PREALLOC) as vm:
        raw_seconds, first, _, _ = timed(vm, RAW_START, "[raw] done", 400)
        ours_seconds, ours_address = wait_ours(vm, size)
        vm.quit()
    return raw_seconds, int(first.group(1), 16), ours_seconds, ours_address


def run_control(stick, bus, memory):
    """One QEMU run of the raw reader and then the raw reader again in the loader's place: the
    seconds of the first and of the second."""
    warm(stick)
    with Boot([Disk(stick, bus)], timeout=600, memory=memory, extra_args=PREALLOC) as vm:
        first, _, _, at = timed(vm, RAW_START, "[raw] done", 400)
        second, _, _, _ = timed(vm, RAW_START, "[raw] done", 400, at)
        vm.quit()
    return first, second


def run_grub(stick, bus, memory):
    warm(stick)
    with Boot([Disk(stick, bus)], timeout=600, memory=memory, extra_args=PREALLOC) as vm:
        seconds, _, _, _ = timed(vm, "[grub] start", "[grub] done", 400)
        vm.quit()
    return seconds


def spread(values, digits):
    return "%.*f (%.*f-%.*f)" % (digits, statistics.median(values), digits, min(values), digits,
                                 max(values))


def where(addresses):
    above = sum(1 for a in addresses if a >= 1 << 32)
    return "above 4G" if above == len(addresses) else "below 4G" if not above else "mixed"


def measure(bus, sticks, size, runs, grub_runs, control_runs, memory):
    """Runs of the raw reader followed by the loader, then the control runs of the raw reader
    followed by itself, then GRUB."""
    mb = size / 1e6
    ours, raw, ratios, places = [], [], [], {"ours": [], "raw": []}
    for _ in range(runs):
        raw_seconds, raw_address, ours_seconds, ours_address = run_pair(sticks["pair"], bus,
                                                                        size, memory)
        raw.append(mb / raw_seconds)
        ours.append(mb / ours_seconds)
        ratios.append(raw_seconds / ours_seconds)
        places["raw"].append(raw_address)
        places["ours"].append(ours_address)
    control = []
    for _ in range(control_runs):
        first, second = run_control(sticks["control"], bus, memory)
        control.append(first / second)
    grub = [mb / run_grub(sticks["grub"], bus, memory) for _ in range(grub_runs)]
    to_grub = statistics.median(ours) / statistics.median(grub)
    met = statistics.median(ratios) >= RAW_GOAL and to_grub >= GRUB_GOAL
    second = "raw2/raw %-16s " % spread(control, 2) if control else ""
    print("%-7s ours %-20s raw %-20s grub %-16s ours/raw %-16s %sours/grub %5.1f  "
          "[image: ours %s, raw %s]%s"
          % (bus, spread(ours, 0), spread(raw, 0), spread(grub, 1), spread(ratios, 2), second,
             to_grub, where(places["ours"]), where(places["raw"]), "" if met else "  BELOW GOAL"),
          flush=True)
    return met


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=1 << 30)
    parser.add_argument("--buses", default="usb,ahci,nvme,virtio")
    parser.add_argument("--stick", type=int, default=STICK, help="stick size in bytes")
    parser.add_argument("--runs", type=int, default=5, help="pairs of ours and raw per bus")
    parser.add_argument("--grub-runs", type=int, default=1)
    parser.add_argument("--control-runs", type=int, default=3,
                        help="runs of the raw reader followed by itself per bus")
    parser.add_argument("--memory", type=int, default=2560, help="guest memory in MiB")
    parser.add_argument("--bin")
    args = parser.parse_args()
    cli = args.bin or find_bin()
    for tool in ("xorriso", "clang++", "lld-link", "grub-mkstandalone", "mcopy"):
        if not shutil.which(tool):
            sys.exit(tool + " missing (scripts/deps.sh)")
    with tempfile.TemporaryDirectory(prefix="pelora-bench-ramdisk-", dir=ROOT + "/build") as work:
        tree = os.path.join(work, "tree")
        os.makedirs(os.path.join(tree, "pelora"))
        with open(os.path.join(tree, "pelora", "yer.bin"), "wb") as f:
            f.truncate(args.size - 2 * MIB)
        iso = os.path.join(work, "pelora.iso")
        subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-o", iso, tree], check=True,
                       capture_output=True)
        size = os.path.getsize(iso)
        stick = os.path.join(work, "stick.img")
        subprocess.run([cli, "prepare", stick, "--size", str(args.stick), "--iso", iso, "--yes",
                        "--no-check"],
                       check=True, capture_output=True, env=dict(os.environ, TMPDIR=work))
        os.unlink(iso)
        start_lba, blocks = iso_extent(stick, size)
        global IMAGE_RANGE
        IMAGE_RANGE = (MIB + start_lba * 512, blocks * 512)
        # The pair's stick: the raw reader boots and then starts the prepared stick's loader;
        # the control's: the raw reader starts the plain raw reader, which powers off.
        loader = os.path.join(work, "loader.efi")
        mtools("mcopy", "-o", "-i", stick + "@@1M", "::EFI/BOOT/BOOTX64.EFI", loader)
        first = build_raw(work, start_lba, blocks, NEXT_PATH)
        pair = with_loader(stick, first, os.path.join(work, "pair.img"), loader)
        control = with_loader(stick, first, os.path.join(work, "control.img"),
                              build_raw(work, start_lba, blocks))
        os.unlink(stick)
        sticks = {
            "pair": pair,
            "control": control,
            "grub": with_loader(pair, build_grub(work), os.path.join(work, "grub.img")),
        }
        print("image: %d bytes on a %d-byte stick, guest memory %d MiB; MB/s and ratios as "
              "median (range) of %d pairs, GRUB of %d runs, raw2/raw of %d control runs"
              % (size, args.stick, args.memory, args.runs, args.grub_runs, args.control_runs),
              flush=True)
        met = True
        for bus in args.buses.split(","):
            met &= measure(bus, sticks, size, args.runs, args.grub_runs, args.control_runs,
                           args.memory)
        print("goals (ours/raw >= %.1f, ours/grub >= %.0f): %s"
              % (RAW_GOAL, GRUB_GOAL, "met" if met else "NOT met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
