#!/usr/bin/env python3
"""Runs every benchmark under bench/ (each prints its ratios against a baseline measured in the
same run). Benchmarks are never part of the tests."""
import glob
import os
import subprocess
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
failed = 0
for script in sorted(glob.glob(os.path.join(root, "bench", "*.py"))):
    print(f"== {os.path.basename(script)}", flush=True)
    failed |= subprocess.run([sys.executable, script], cwd=root).returncode != 0
if not glob.glob(os.path.join(root, "bench", "*.py")):
    print("no benchmarks yet")
sys.exit(1 if failed else 0)
