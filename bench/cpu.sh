#!/usr/bin/env bash
# The 8086 core's speed on two guest loops, beside the packaged engine libx86emu in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! dpkg-query -W -f='${Status}' libx86emu-dev 2>/dev/null | grep -q "install ok installed"; then
    sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq libx86emu-dev >/dev/null || true
    rm -f build/CMakeCache.txt  # let CMake find it
fi
tools/setup.sh
cmake --build build --target cpu_bench -j"$(nproc)" >/dev/null
build/bench/cpu/cpu_bench "${1:-1}"
