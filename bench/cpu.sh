#!/usr/bin/env bash
# The 8086 core's speed on two guest loops, beside the packaged engine libx86emu in the same run:
# medians of interleaved measurements, the ratio, and the goals checked.
# Usage: bench/cpu.sh [seconds per measurement, default 1] [measurements, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
if ! installed libx86emu-dev; then
    sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    # Others may be installing at the same moment: apt goes through one lock.
    apt_get() { DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" flock /tmp/apt.lock apt-get "$@"; }
    echo "Installing libx86emu-dev (the peer engine)" >&2
    apt_get install -y -qq libx86emu-dev >/dev/null 2>&1 ||
        { apt_get update -qq && apt_get install -y -qq libx86emu-dev >/dev/null; }
    rm -f build/CMakeCache.txt  # let CMake find it
fi
tools/setup.sh
cmake --build build --target cpu_bench -j"$(nproc)" >/dev/null
build/bench/cpu/cpu_bench "${1:-1}" "${2:-5}"
