#!/usr/bin/env bash
# Start-up: GREET from start to exit on dosrun (headless, in a directory holding GREET.EXE alone),
# beside a static program that does nothing (built here) and DOSBox running the same GREET.EXE
# headless (SDL's dummy drivers, an autoexec that mounts, runs and exits), the three taking turns
# in the same run. Medians of wall and CPU time, page faults, and GREET's peak resident memory;
# the goals checked: start to exit at most 2x the static program, peak memory at most 6 MB.
# Then the shared objects a headless run maps.
#
#   bench/startup.sh [RUNS]     (default 300; DOSBox runs a tenth as often)
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v dosbox >/dev/null; then
    sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" flock /tmp/apt.lock apt-get install -y -qq dosbox >/dev/null ||
        echo "dosbox could not be installed: measuring without it" >&2
fi
tools/setup.sh
build=$(cd "${BUILD_DIR:-build}" && pwd)
cmake --build "$build" --target startup_bench static_true dosrun GREET >/dev/null
runs=${1:-300}
work=$(mktemp -d "${TMPDIR:-/tmp}/dosrun-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$build/programs/GREET.EXE" "$work/"
cd "$work"
"$build/bench/startup/startup_bench" "$runs" "true=$build/bench/startup/static_true" \
    "dosrun=$build/dosrun --headless GREET.EXE" | tee "$work/result"
if command -v dosbox >/dev/null; then
    mkdir -p c && cp GREET.EXE c/
    printf '[autoexec]\nmount c %s/c\nc:\nGREET.EXE > NUL\nexit\n' "$work" >dosbox.conf
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$build/bench/startup/startup_bench" $((runs / 10 + 1)) \
        "true=$build/bench/startup/static_true" "dosbox=dosbox -noconsole -conf $work/dosbox.conf" |
        tail -1 | tee -a "$work/result"
fi
awk '$1 == "true" { t = $2 } $1 == "dosrun" { d = $2; mb = $5 } $1 == "dosbox" { b = $2 }
     END {
         printf "GREET start to exit: %.2f ms, %.2fx the static program (goal: at most 2x)\n", d, d / t
         printf "GREET peak memory: %.2f MB (goal: at most 6 MB)\n", mb
         if (b) printf "DOSBox: %.1f ms, %.0fx dosrun\n", b, b / d
     }' "$work/result"
maps=$(LD_DEBUG=files "$build/dosrun" --headless GREET.EXE 2>&1 >/dev/null |
    sed -n 's/.*file=\([^ ]*\) \[0\];  needed by.*/\1/p' | sort -u | tr '\n' ' ')
echo "Shared objects a headless run maps: ${maps:-none (a static executable)}"
