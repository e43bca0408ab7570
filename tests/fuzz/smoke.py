#!/usr/bin/env python3
"""Short smoke run of one libFuzzer target: its seeds plus a few seconds of fuzzing.

usage: smoke.py [--make-seeds SCRIPT] TARGET CORPUS_DIR [SEED_DIR]
With --make-seeds, SCRIPT SEED_DIR writes the seeds first (seeds built at test time by the
project's toolchains instead of files in the tree); a failing script fails the run.
Environment: PELORA_FUZZ_SECONDS (default 10).
"""
import os
import shutil
import subprocess
import sys

args = sys.argv[1:]
make_seeds = None
if args[:1] == ["--make-seeds"]:
    make_seeds, args = args[1], args[2:]
target, corpus = args[0], args[1]
seeds = args[2] if len(args) > 2 else None
if make_seeds:
    if subprocess.run([sys.executable, make_seeds, seeds]).returncode != 0:
        sys.exit(f"FAIL: {make_seeds} could not write the seeds")
os.makedirs(corpus, exist_ok=True)
if seeds and os.path.isdir(seeds):
    for name in os.listdir(seeds):
        shutil.copy(os.path.join(seeds, name), os.path.join(corpus, name))
seconds = int(os.environ.get("PELORA_FUZZ_SECONDS", "10"))
cmd = [target, corpus, f"-max_total_time={seconds}", "-timeout=10", "-rss_limit_mb=2048",
       "-print_final_stats=0"]
sys.exit(subprocess.run(cmd, timeout=seconds + 120).returncode)
