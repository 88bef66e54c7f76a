#!/usr/bin/env bash
# What a program that makes many files costs: MKFILES.COM makes N files of 16 bytes in a fresh
# drive's directory (for 2,000, 8,000 and 32,000 files), through dosrun; wall time, and time per
# file, which must stay flat as N grows (goal: the largest within 2x of the smallest's per-file
# time: a directory's listing is kept and changed with each file, never read again whole).
# Usage: bench/files.sh [runs per figure, default 3]
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
runs=${1:-3}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
first=
status=0
printf '%8s  %10s  %12s\n' files seconds "us per file"
for n in 2000 8000 32000; do
    best=
    for ((r = 0; r < runs; ++r)); do
        rm -rf "$dir/c" && mkdir "$dir/c"
        start=$(date +%s%N)
        build/dosrun --headless --drive C="$dir/c" build/fixtures/MKFILES.COM "$n" >/dev/null
        took=$(($(date +%s%N) - start))
        [ -z "$best" ] || [ "$took" -lt "$best" ] && best=$took
    done
    per=$((best / n / 1000))
    printf "%8d  %10s  %12d\n" "$n" "$(awk -v ns="$best" 'BEGIN { printf "%.3f", ns / 1e9 }')" "$per"
    [ -n "$first" ] || first=$per
    last=$per
done
if [ "$last" -le $((2 * (first > 0 ? first : 1))) ]; then
    echo "goal met: per-file time flat (${first} us -> ${last} us)"
else
    echo "GOAL MISSED: per-file time grows with the directory (${first} us -> ${last} us)"
    status=1
fi
exit $status
