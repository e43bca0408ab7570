"""FAT32 disk images for the end-to-end tests, made with mkfs.fat and mtools.

Usage:
    from fat_image import make_fat_image
    make_fat_image("disk.img", 64 << 20,
                   files={"EFI/BOOT/BOOTX64.EFI": "build/uefi/sarnefi.efi",
                          "sarnvel.ini": b"[Display]\\nMinimalUI=No\\n"},
                   partitioned=True)

`files` maps a path on the volume (either slash) to a host file path or to
the bytes to store; directories are created as needed.  A partitioned image
gets a one-entry MBR (partition 1 active, type 0x0C FAT32 LBA, starting at
sector 2048 and running to the end of the image); otherwise the whole image
is one FAT32 volume ("superfloppy").  FAT32 needs at least about 33 MiB.

Command line:
    python3 tests/e2e/fat_image.py OUT.img SIZE_MIB DEST=SOURCE [...] [--superfloppy]
"""

import os
import struct
import subprocess
import sys
import tempfile
from typing import Dict, Optional, Union

SECTOR = 512
PARTITION_START = 2048  # 1 MiB, the usual alignment
FAT32_LBA = 0x0C


def _chs(lba: int) -> bytes:
    """CHS triple of an LBA with 255 heads x 63 sectors, capped at the
    largest address CHS can express."""
    heads, sectors = 255, 63
    cylinder = lba // (heads * sectors)
    if cylinder > 1023:
        return bytes((0xFE, 0xFF, 0xFF))
    head = (lba // sectors) % heads
    sector = lba % sectors + 1
    return bytes((head, ((cylinder >> 2) & 0xC0) | sector, cylinder & 0xFF))


def mbr_bytes(total_sectors: int, start: int = PARTITION_START, ptype: int = FAT32_LBA,
              disk_id: int = 0x50454C4F) -> bytes:
    """A 512-byte MBR with one active partition from `start` to the end."""
    count = total_sectors - start
    if count <= 0:
        raise ValueError("image too small for its partition")
    entry = (b"\x80" + _chs(start) + bytes((ptype,)) + _chs(start + count - 1)
             + struct.pack("<II", start, count))
    mbr = bytearray(SECTOR)
    mbr[440:444] = struct.pack("<I", disk_id)
    mbr[446:462] = entry
    mbr[510:512] = b"\x55\xAA"
    return bytes(mbr)


def _run(argv, env=None):
    proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    if proc.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed ({proc.returncode}):\n"
                           f"{proc.stdout.decode(errors='replace')}")
    return proc.stdout


def make_fat_image(path: Union[str, os.PathLike], size_bytes: int,
                   files: Optional[Dict[str, Union[str, os.PathLike, bytes]]] = None,
                   partitioned: bool = True, label: str = "PELORA",
                   volume_id: int = 0x1234ABCD, disk_id: int = 0x50454C4F) -> str:
    """Create (or replace) a raw disk image holding one FAT32 volume with
    `files`.  Returns the mtools drive of the volume ("PATH@@OFFSET"),
    usable with mcopy/mdir -i to inspect it after a run.

    The loader finds its boot disk by the MBR disk signature first, and on a
    tie the first disk in its table (fixed disks before removable ones) wins:
    give every image of one run its own `disk_id`."""
    path = os.fspath(path)
    total = size_bytes // SECTOR
    with open(path, "wb") as f:
        f.truncate(total * SECTOR)
        if partitioned:
            f.write(mbr_bytes(total, disk_id=disk_id))

    mkfs = ["mkfs.fat", "-F", "32", "-n", label, "-i", "%08X" % volume_id, "--invariant"]
    if partitioned:
        blocks_kib = (total - PARTITION_START) * SECTOR // 1024
        mkfs += ["--offset", str(PARTITION_START), "-h", str(PARTITION_START), path,
                 str(blocks_kib)]
        drive = f"{path}@@{PARTITION_START * SECTOR}"
    else:
        mkfs += [path]
        drive = path
    _run(mkfs)

    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    made = set()
    with tempfile.TemporaryDirectory(prefix="pelora-fat-") as tmp:
        for n, (dest, source) in enumerate((files or {}).items()):
            parts = [p for p in dest.replace("\\", "/").split("/") if p]
            if not parts:
                raise ValueError(f"empty destination path {dest!r}")
            for depth in range(1, len(parts)):
                folder = "/".join(parts[:depth])
                if folder.lower() not in made:
                    _run(["mmd", "-i", drive, "::/" + folder], env)
                    made.add(folder.lower())
            if isinstance(source, (bytes, bytearray)):
                data_path = os.path.join(tmp, f"data{n}")
                with open(data_path, "wb") as f:
                    f.write(source)
                source = data_path
            _run(["mcopy", "-o", "-i", drive, os.fspath(source), "::/" + "/".join(parts)], env)
    return drive


def main(argv=None) -> int:
    args = list(sys.argv[1:] if argv is None else argv)
    superfloppy = "--superfloppy" in args
    args = [a for a in args if a != "--superfloppy"]
    if len(args) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    files = {}
    for item in args[2:]:
        dest, _, source = item.partition("=")
        files[dest] = source
    make_fat_image(args[0], int(args[1]) << 20, files, partitioned=not superfloppy)
    return 0


if __name__ == "__main__":
    sys.exit(main())
