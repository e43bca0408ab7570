#!/usr/bin/env python3
"""One run of a libFuzzer target: seeds generated now by the target's own script, a few seconds
of fuzzing (PELORA_FUZZ_SECONDS, default 10; `make fuzz` asks for minutes), then the inputs
that add coverage merged into the corpus kept in the build tree. Prints the target's input
count, rate and coverage at the end.

usage: smoke.py TARGET CORPUS_DIR SEED_SCRIPT
"""
import os
import re
import subprocess
import sys
import tempfile
import time

target, corpus, seed_script = sys.argv[1:4]
name = os.path.basename(target)
if not os.access(target, os.X_OK):
    sys.exit(f"{target} has not been built (the fuzz part of `make build`)")
seconds = int(os.environ.get("PELORA_FUZZ_SECONDS", "10"))
os.makedirs(corpus, exist_ok=True)
before = len(os.listdir(corpus))

with tempfile.TemporaryDirectory(prefix=f"pb_fuzz_{name}_") as work:
    seeds = os.path.join(work, "seeds")
    fresh = os.path.join(work, "new")
    os.makedirs(fresh)
    subprocess.run([sys.executable, seed_script, seeds], check=True, stdout=subprocess.DEVNULL)
    if not os.listdir(seeds):
        sys.exit(f"{seed_script} wrote no seeds")

    # New inputs go to the first folder; the corpus and the seeds are read.
    start = time.monotonic()
    run = subprocess.run([target, fresh, corpus, seeds, f"-max_total_time={seconds}",
                          "-timeout=10", "-rss_limit_mb=2048", "-print_final_stats=1"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         timeout=seconds + 300)
    elapsed = time.monotonic() - start
    log = run.stdout.decode(errors="replace")
    if run.returncode != 0:
        sys.stdout.write(log[-20000:])
        sys.exit(run.returncode)

    merge = subprocess.run([target, "-merge=1", corpus, fresh, seeds],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    if merge.returncode != 0:
        sys.stdout.write(merge.stdout.decode(errors="replace")[-20000:])
        sys.exit(merge.returncode)

units = re.search(r"stat::number_of_executed_units:\s*(\d+)", log)
coverage = re.findall(r"\bcov: (\d+) ft: (\d+)", log)
inputs = int(units.group(1)) if units else 0
edges, features = coverage[-1] if coverage else ("?", "?")
after = len(os.listdir(corpus))
print(f"{name}: {inputs} inputs in {elapsed:.0f} s ({inputs / max(elapsed, 0.001):.0f}/s), "
      f"coverage {edges} edges, {features} features; corpus {after} inputs "
      f"({after - before:+d}) in {corpus}")
