#!/usr/bin/env python3
"""Short smoke run of one libFuzzer target: its seeds plus a few seconds of fuzzing.

usage: smoke.py TARGET CORPUS_DIR [SEED_DIR]
Environment: PELORA_FUZZ_SECONDS (default 10).
"""
import os
import shutil
import subprocess
import sys

target, corpus = sys.argv[1], sys.argv[2]
seeds = sys.argv[3] if len(sys.argv) > 3 else None
os.makedirs(corpus, exist_ok=True)
if seeds and os.path.isdir(seeds):
    for name in os.listdir(seeds):
        shutil.copy(os.path.join(seeds, name), os.path.join(corpus, name))
seconds = int(os.environ.get("PELORA_FUZZ_SECONDS", "10"))
cmd = [target, corpus, f"-max_total_time={seconds}", "-timeout=10", "-rss_limit_mb=2048",
       "-print_final_stats=0"]
sys.exit(subprocess.run(cmd, timeout=seconds + 120).returncode)
