#!/usr/bin/env bash
# The debugger: a step back after 10^7 instructions (goal <= 50 ms), and a run with the debugger
# attached and no stop condition against one without (goal: within 10 %).
# Usage: bench/debug.sh [instructions, default 10000000 [runs, default 11]]
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake --build build --target debug_bench -j"$(nproc)" >/dev/null
build/bench/debug/debug_bench "${1:-10000000}" "${2:-11}"
