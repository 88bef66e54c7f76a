#!/usr/bin/env bash
# Peak memory (maximum resident set, /usr/bin/time) of GREET, and of one headless dosrun run
# whose results grow with its length: CRITDEMO printing with --trace on, and a program that
# writes 64 KB to a file with every DOS call. Each is measured at 10^6 and at 10^8 instructions: results stream to
# their files, so the figure must not grow with the run (goal: at most 32 MB at 10^8).
#
#   bench/memory.sh [INSTRUCTIONS]     (the long runs' length, default 100000000)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -x /usr/bin/time ]; then  # GNU time
    sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq time >/dev/null
fi
tools/setup.sh
long=${1:-100000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/dosrun-memory.XXXXXX")
trap 'rm -rf "$work"' EXIT

# measure NAME INSTRUCTIONS DOSRUN-ARGS...: prints peak memory, wall time and what was written.
measure() {
    local name=$1 count=$2
    shift 2
    /usr/bin/time -f '%M %e' -o "$work/time" build/dosrun --headless --max-instructions "$count" "$@" \
        >/dev/null 2>"$work/err" || true
    local kb seconds written
    read -r kb seconds < <(tail -1 "$work/time")
    written=$(find "$work" -name 'out*' -printf '%s\n' | awk '{ t += $1 } END { print t + 0 }')
    awk -v n="$name" -v c="$count" -v kb="$kb" -v s="$seconds" -v w="$written" \
        'BEGIN { printf "%-28s %11s instructions  %6.1f MB peak  %6.2f s  %8.1f MB written\n", n, c, kb / 1024, s, w / 1048576 }'
    rm -f "$work"/out*
}

# GREET, which ends by itself: what a short run costs (goal: at most 6 MB; bench/startup.sh
# measures it with its start-up).
measure "GREET" 1000000 build/programs/GREET.EXE
for count in 1000000 "$long"; do
    measure "CRITDEMO --trace" "$count" --trace "$work/out.trace" build/programs/CRITDEMO.EXE
done
# The flood goes to /dev/null as its --stdout file: 10^8 instructions of it are hundreds of
# gigabytes, more than a disk holds; the path through DOS, the channel and the file is the same.
for count in 1000000 "$long"; do
    measure "64 KB writes to /dev/null" "$count" --stdout /dev/null build/fixtures/FLOOD.COM
done
measure "64 KB writes to a real file" 100000 --stdout "$work/out.flood" build/fixtures/FLOOD.COM
