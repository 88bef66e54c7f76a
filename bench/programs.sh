#!/usr/bin/env bash
# Guest instructions per MOUSEPOS tracking pass, and a scripted STOPWARD session of 10,000 keys
# and 1,000 breaks, strict against lenient (wall time and guest instructions per second).
# Usage: bench/programs.sh [mousepos|stopward|all [runs, default 21]]
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake --build build --target program_bench -j"$(nproc)" >/dev/null
runs=${2:-21}
build/bench/programs/program_bench "${1:-all}" "$runs"
# The same STOPWARD session through the command line, as a user runs it: strict (the default)
# and --lenient, interleaved, medians.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" "$runs" <<'PY'
import random, subprocess, sys, time, statistics
work, runs = sys.argv[1], int(sys.argv[2])
random.seed(1)
with open(f"{work}/keys.txt", "w") as f:
    for i in range(1, 10001):
        f.write("key %s\n" % random.choice("abcdefghijklmnopqrstuvwxyz0123456789"))
        if i % 10 == 0:
            f.write("ctrl-break\n" if i % 20 == 0 else "ctrl-c\n")
    f.write("key Esc\n")
def session(extra):
    start = time.perf_counter()
    subprocess.run(["build/dosrun", "--headless", *extra, "--script", f"{work}/keys.txt", "--report", f"{work}/report.txt",
                    "build/programs/STOPWARD.EXE"], stdout=subprocess.DEVNULL, check=True)
    seconds = time.perf_counter() - start
    report = open(f"{work}/report.txt").read()
    instructions = int(next(l.split()[1] for l in report.splitlines() if l.startswith("instructions:")))
    return seconds, instructions
times = {"strict": [], "lenient": []}
for _ in range(runs):
    for mode, extra in (("strict", []), ("lenient", ["--lenient"])):
        seconds, instructions = session(extra)
        times[mode].append(seconds)
print(f"dosrun --script (10000 keys, 1000 breaks), {instructions} guest instructions, median of {runs} runs each:")
for mode in times:
    s = statistics.median(times[mode])
    print(f"  {mode:8s}{s * 1e3:.1f} ms wall, {instructions / s / 1e6:.1f} M instructions/s")
ratio = statistics.median(times["strict"]) / statistics.median(times["lenient"])
print(f"  strict costs {(ratio - 1) * 100:+.1f} % against lenient")
PY
