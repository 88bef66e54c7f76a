#!/usr/bin/env bash
# tools/fuzz.sh [SECONDS] [JOBS] [TARGET...]: builds the fuzz targets (fuzz/) with clang, ASan
# and UBSan into build-fuzz/ and runs each (or the TARGETs named: loader symbol_map listing
# script machine cli) for SECONDS (default 60) with JOBS processes (default: every core), starting from
# the seed corpus in fuzz/corpus/ and the inputs earlier runs added. Prints per target the inputs
# run and whether any crashed, hung or ran out of memory; those inputs are kept in
# build-fuzz/fuzz-runs/TARGET/findings/ (rerun one: build-fuzz/fuzz/fuzz_TARGET FILE).
# FUZZ_FRESH=1 starts each target from the committed seeds alone, as CI does. Only the fuzz
# targets are built. Exit status 1 when a target had a finding or could not run at all (no such target, no seed
# corpus, or it stopped before running a single input: the end of its log is shown).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${2:-$(nproc 2>/dev/null || echo 2)}
targets=("${@:3}")
((${#targets[@]})) || targets=(loader symbol_map listing script machine cli)
build=build-fuzz

EXTRA_PACKAGES="clang libclang-rt-14-dev" BUILD_TARGETS=fuzzers BUILD_DIR=$build BUILD_TYPE=RelWithDebInfo \
    CMAKE_ARGS="-DDOSPC_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ ${CMAKE_ARGS:-}" tools/setup.sh

status=0
for target in "${targets[@]}"; do
    binary=$build/fuzz/fuzz_$target
    seeds=fuzz/corpus/$target
    if [ ! -x "$binary" ]; then
        printf '%-12s FAILED: there is no fuzz target %s\n' "$target" "$binary"
        status=1
        continue
    fi
    if [ -z "$(ls -A "$seeds" 2>/dev/null)" ]; then
        printf '%-12s FAILED: no seed corpus in %s (fuzz/make_corpus.sh makes them)\n' "$target" "$seeds"
        status=1
        continue
    fi
    run=$build/fuzz-runs/$target
    rm -rf "$run/findings"
    [ "${FUZZ_FRESH:-0}" = 1 ] && rm -rf "$run/corpus"
    mkdir -p "$run/corpus" "$run/findings"
    dict=()
    [ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
    max_len=4096
    [ "$target" = symbol_map ] && max_len=16384  # a real map is several KB
    [ "$target" = listing ] && max_len=32768  # and a listing a few times that
    # Fork mode goes on after a finding, so that one known bug does not hide the rest.
    "$binary" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" "${dict[@]}" \
        -artifact_prefix="$run/findings/" "$run/corpus" "$seeds" >"$run/log" 2>&1 || true
    inputs=$(grep -oE '^#[0-9]+' "$run/log" | tail -1 | tr -d '#' || true)
    findings=$(find "$run/findings" -type f | wc -l)
    if [ -z "$inputs" ] || [ "$inputs" -eq 0 ]; then
        printf '%-12s FAILED: it ran no input; the end of %s:\n' "$target" "$run/log"
        tail -15 "$run/log" | sed 's/^/    /'
        status=1
    elif [ "$findings" -eq 0 ]; then
        printf '%-12s %12s inputs  no crash\n' "$target" "$inputs"
    else
        printf '%-12s %12s inputs  %d FINDINGS in %s\n' "$target" "$inputs" "$findings" "$run/findings"
        status=1
    fi
done
exit $status
