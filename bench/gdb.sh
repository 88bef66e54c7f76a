#!/usr/bin/env bash
# gdb driving the debugger, and the cost of a condition: the round trip of gdb's stepi over the
# loopback (goal <= 1 ms), a reverse-stepi after 10^7 instructions (goal <= 50 ms), and a
# scripted session with conditional breakpoints against the same session without (goal: within 2x).
# Usage: bench/gdb.sh [runs, default 11]
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
runs=${1:-11}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# gdb's stepi and reverse-stepi: SPIN loops for ever, so 10^7 instructions are there to go back from.
build/dosrun --gdb 127.0.0.1:0 --max-instructions 100000000000 build/fixtures/SPIN.EXE 2>"$work/err" >/dev/null &
pid=$!
for _ in $(seq 200); do grep -q "target remote" "$work/err" && break; sleep 0.05; done
target=$(sed -n 's/.*target remote \(.*\)$/\1/p' "$work/err")
TARGET=$target RUNS=$runs GOTO=10000000 gdb -batch -nx -x bench/gdb/timings.py 2>&1 | grep -E "^(stepi|reverse)"
wait "$pid" || true

# A session of STOPWARD with many keys and breaks (about 1.5 x 10^7 instructions): continue to
# the end, with and without two conditions looked at all along (a breakpoint in the main loop and
# one on every INT 21h, neither ever true).
for i in $(seq 300); do
    echo 'after 3 ticks: type "ab"'
    if ((i % 50 == 0)); then echo 'after 1 ticks: ctrl-break'; fi
done >"$work/keys.txt"
echo 'key Esc' >>"$work/keys.txt"
printf 'continue\n' >"$work/plain.dbg"
printf 'break main.poll if [break_seen] == 2\nbreak int 21h if ah == 0ffh\ncontinue\n' >"$work/conditions.dbg"
measure() {
    local start end
    start=$(date +%s%N)
    build/dosrun --script "$work/keys.txt" --debug-script "$work/$1.dbg" build/programs/STOPWARD.EXE >/dev/null
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}
plain=() conditions=()
for _ in $(seq "$runs"); do
    plain+=("$(measure plain)")
    conditions+=("$(measure conditions)")
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
p=$(median "${plain[@]}")
c=$(median "${conditions[@]}")
echo "session without conditions: median ${p} us; with two conditions looked at all along: median ${c} us; ratio $(awk -v c="$c" -v p="$p" 'BEGIN { printf "%.2f", c / p }')x (goal: within 2x)"
