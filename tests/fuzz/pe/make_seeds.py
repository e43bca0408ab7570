#!/usr/bin/env python3
"""Writes the seeds of fuzz_pe: the image loader's test images, built now by clang + lld-link
and the mingw linker (tests/unit/loader_pe/build_images.py), with their one-defect variants.

usage: make_seeds.py SEED_DIR
"""
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "unit", "loader_pe"))
import build_images  # noqa: E402

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
with tempfile.TemporaryDirectory() as work:
    build_images.build(work)
    folder = os.path.join(work, "system32")
    for name in sorted(os.listdir(folder)):
        if name.endswith((".exe", ".dll", ".sys")):
            shutil.copy(os.path.join(folder, name), os.path.join(out, name))
