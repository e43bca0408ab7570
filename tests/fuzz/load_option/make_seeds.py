#!/usr/bin/env python3
"""Writes the seeds of the load_option fuzz target into SEED_DIR: matching and near-matching
load options. usage: make_seeds.py SEED_DIR"""
import os
import struct
import sys
import uuid

OUT = sys.argv[1]
GUID = uuid.UUID("5A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9")


def node(kind, sub, body=b""):
    return struct.pack("<BBH", kind, sub, 4 + len(body)) + body


def hard_drive(guid, sig_type=2):
    return node(4, 1, struct.pack("<IQQ", 1, 2048, 204800) + guid.bytes_le + bytes([2, sig_type]))


def file_path(text):
    return node(4, 4, (text + "\0").encode("utf-16-le"))


END = node(0x7F, 0xFF)
NVME = node(2, 1, struct.pack("<II", 0x0A0341D0, 0)) + node(1, 1, bytes([0, 0x1D])) + \
    node(3, 0x17, struct.pack("<IQ", 1, 0))


def option(paths, description="Other system"):
    desc = (description + "\0").encode("utf-16-le")
    return struct.pack("<IH", 1, len(paths)) + desc + paths


def seed(name, efi_path, body, guid=GUID):
    raw = efi_path.encode()
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(guid.bytes_le + bytes([len(raw)]) + raw + body)


os.makedirs(OUT, exist_ok=True)
app = "\\EFI\\Other\\app.efi"
seed("short_form", app, option(hard_drive(GUID) + file_path(app) + END))
seed("full_form", "/efi/other/APP.EFI", option(NVME + hard_drive(GUID) + file_path(app) + END))
seed("split_path", app, option(hard_drive(GUID) + file_path("\\EFI\\") + file_path("\\Other\\app.efi") + END))
seed("mbr", app, option(hard_drive(GUID, 1) + file_path(app) + END))
seed("two_instances", app, option(hard_drive(GUID) + file_path(app) + node(0x7F, 1) + file_path("\\x") + END))
seed("optional_data", app, option(hard_drive(GUID) + file_path(app) + END) + b"\x01\x02\x03\x04")
