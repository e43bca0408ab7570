"""Writes a fuzz target's seeds, name to bytes, into the folder given on the command line."""
import os
import sys


def write_seeds(seeds, folder=None):
    folder = folder or sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
