#!/usr/bin/env bash
# Guest instructions per MOUSEPOS tracking pass, and a scripted STOPWARD session of 10,000 keys
# and 1,000 breaks (wall time and guest instructions per second).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake --build build --target program_bench -j"$(nproc)" >/dev/null
build/bench/programs/program_bench "${1:-all}"
# The same STOPWARD session through the command line, as a user runs it.
scenario=$(mktemp)
trap 'rm -f "$scenario"' EXIT
python3 - "$scenario" <<'PY'
import random, sys
random.seed(1)
with open(sys.argv[1], "w") as f:
    for i in range(1, 10001):
        f.write("key %s\n" % random.choice("abcdefghijklmnopqrstuvwxyz0123456789"))
        if i % 10 == 0:
            f.write("ctrl-break\n" if i % 20 == 0 else "ctrl-c\n")
    f.write("key Esc\n")
PY
start=$(date +%s.%N)
build/dosrun --headless --script "$scenario" --report /dev/stderr build/programs/STOPWARD.EXE >/dev/null 2>"$scenario.report"
end=$(date +%s.%N)
instructions=$(sed -n 's/^instructions: //p' "$scenario.report")
python3 -c "import sys; s=$end-$start; print(f'dosrun --script (10000 keys, 1000 breaks): {s:.3f} s wall, {$instructions} guest instructions, {$instructions/s/1e6:.1f} M instructions/s')"
rm -f "$scenario.report"
