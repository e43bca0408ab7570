#!/usr/bin/env python3
"""Secure Boot key enrollment on real firmware (OVMF's secure-boot build), three starts on one
set of firmware variables:

1. Fresh variables, Setup Mode: the state line reads "mod=kapali kurulum=KURULUM PK=yok
   db=yok", the offer appears, E installs db, KEK and PK, and the loader resets the machine.
   The variable store then holds the three payloads, written as time-based authenticated
   variables with the blobs' time stamp.
2. Secure Boot is now enforced with our keys: the signed loader starts, reads "mod=ETKIN
   kurulum=kullanici PK=var db=var", and the offer does not come back.
3. The same loader with one byte of its code changed is refused by the firmware."""
import os
import re
import struct
import sys
import tempfile
import unittest
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from qemu_boot import Boot, GEN, OUT, make_fat_image  # noqa: E402
import skips  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

ENTRY = "UEFI EntryPoint: Starting sarnvel from UEFI"
OFFER = "Pelora - Guvenli Onyukleme (Secure Boot) anahtar kurulumu"
# The firmware's boot manager reports the refused stick and goes on to the next option.
REFUSED = re.compile(r'failed to load Boot[0-9A-F]{4} "[^"]*USB HARDDRIVE[^"]*"'
                     r'[^\r\n]*: Access Denied')
NEXT_OPTION = re.compile(rb"BdsDxe: (loading|starting|failed to load) Boot[0-9A-F]{4}|"
                         rb"BdsDxe: No bootable option")
EFI_GLOBAL_VARIABLE = uuid.UUID("8be4df61-93ca-11d2-aa0d-00e098032b8c")
EFI_IMAGE_SECURITY_DATABASE_GUID = uuid.UUID("d719b2cb-3d3a-4596-a3bc-dad00e67656f")


def stored_variables(path):
    """{(name, vendor): (attributes, time stamp fields, data)} of the live variables in an
    OVMF variable store file. Each record: StartId 0x55AA, State (0x3F = valid), reserved,
    Attributes, MonotonicCount, TimeStamp, PubKeyIndex, NameSize, DataSize, VendorGuid, then
    the name and the data, records 4-byte aligned."""
    with open(path, "rb") as f:
        store = f.read()
    found = {}
    for at in range(0, len(store) - 60, 4):
        if store[at:at + 2] != b"\xaa\x55" or store[at + 2] != 0x3F:
            continue
        attributes, = struct.unpack_from("<I", store, at + 4)
        stamp = struct.unpack_from("<HBBBBB", store, at + 16)
        name_size, data_size = struct.unpack_from("<II", store, at + 36)
        if name_size > 256 or at + 60 + name_size + data_size > len(store):
            continue
        vendor = uuid.UUID(bytes_le=store[at + 44:at + 60])
        name = store[at + 60:at + 60 + name_size].decode("utf-16-le", "replace").rstrip("\0")
        data = store[at + 60 + name_size:at + 60 + name_size + data_size]
        found[(name, vendor)] = (attributes, stamp, data)
    return found


def with_code_byte_changed(image):
    """The PE image with one byte of its .text section inverted: its signature no longer
    matches."""
    data = bytearray(image)
    pe, = struct.unpack_from("<I", data, 0x3C)
    sections, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    table = pe + 24 + optional_size
    for n in range(sections):
        entry = table + 40 * n
        if data[entry:entry + 8].rstrip(b"\0") == b".text":
            raw_size, raw_offset = struct.unpack_from("<II", data, entry + 16)
            assert raw_size > 64
            data[raw_offset + 32] ^= 0xFF
            return bytes(data)
    raise AssertionError("no .text section")


class SecureBootEnrollment(unittest.TestCase):
    def test_enroll_then_enforced(self):
        loader = os.path.join(OUT, "BOOTX64.EFI")
        self.assertTrue(os.path.exists(loader), loader)
        payloads = {}
        for name in ("db", "KEK", "PK"):
            with open(os.path.join(GEN, "keys", f"{name}.esl"), "rb") as f:
                payloads[name] = f.read()

        with tempfile.TemporaryDirectory() as work:
            stick = os.path.join(work, "stick.img")
            make_fat_image(stick, 64 * 1024 * 1024, {"EFI/BOOT/BOOTX64.EFI": loader})
            variables = os.path.join(work, "vars.fd")  # created from the fresh template

            # 1. Setup Mode: the offer, E, the keys, the reset.
            with Boot([stick], timeout=150, usb=True, secure_boot=True,
                      vars_file=variables) as vm:
                line = vm.wait_serial("Pelora SecureBoot: mod=kapali kurulum=KURULUM PK=yok "
                                      "db=yok", 120)
                self.assertIsNotNone(line, vm.serial_tail())
                self.assertTrue(vm.wait_serial("Seciminiz (E/H) - 60 sn sonra: H", 20),
                                vm.serial_tail())
                vm.send_key("e")
                first = vm.wait(40)
            self.assertEqual(first.ended_by, "reset", first.serial_plain[-2000:])
            self.assertIn("Pelora anahtarlari kuruluyor: db tamam, KEK tamam, PK tamam.",
                          first.serial_plain)
            self.assertIn("Anahtarlar kuruldu.", first.serial_plain)

            stored = stored_variables(variables)
            for name, vendor in (("db", EFI_IMAGE_SECURITY_DATABASE_GUID),
                                 ("KEK", EFI_GLOBAL_VARIABLE), ("PK", EFI_GLOBAL_VARIABLE)):
                self.assertIn((name, vendor), stored, f"{name} not in the variable store")
                attributes, stamp, data = stored[(name, vendor)]
                self.assertEqual(data, payloads[name], name)
                # Taken as an authenticated write: the attributes and the blob's time stamp.
                self.assertEqual(attributes, 0x27, name)
                self.assertEqual(stamp, (2026, 11, 2, 12, 0, 0), name)

            # 2. Enforced with our keys: the signed loader starts, the offer stays away.
            with Boot([stick], timeout=120, usb=True, secure_boot=True,
                      vars_file=variables) as vm:
                line = vm.wait_serial("Pelora SecureBoot: mod=ETKIN kurulum=kullanici PK=var "
                                      "db=var", 100)
                self.assertIsNotNone(line, vm.serial_tail())
                # Later than any offer: the loader's own screen, which finds no sarnvel.ini.
                self.assertIsNotNone(vm.wait_screen("Cannot open sarnvel.ini", 60),
                                     vm.serial_tail())
                second = vm.quit()
            self.assertNotIn(OFFER, second.serial_plain)

            # 3. One byte of the code changed: the firmware refuses to start it.
            with open(loader, "rb") as f:
                broken = with_code_byte_changed(f.read())
            broken_path = os.path.join(work, "broken.efi")
            with open(broken_path, "wb") as f:
                f.write(broken)
            broken_stick = os.path.join(work, "broken.img")
            make_fat_image(broken_stick, 64 * 1024 * 1024, {"EFI/BOOT/BOOTX64.EFI": broken_path})
            with Boot([broken_stick], timeout=120, usb=True, secure_boot=True,
                      vars_file=variables) as vm:
                refused = vm.wait_serial(REFUSED, 100)
                self.assertIsNotNone(refused, vm.serial_tail())
                # Later than any start of the loader: the firmware goes on to its next option.
                self.assertIsNotNone(vm.wait_serial(NEXT_OPTION, 60, since=refused.end()),
                                     vm.serial_tail())
                third = vm.quit()
            self.assertNotIn(ENTRY, third.serial_plain)


if __name__ == "__main__":
    skips.main()
