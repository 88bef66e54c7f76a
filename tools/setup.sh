#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing, and
# configures and builds the project into build/ (or $BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."

# EXTRA_PACKAGES: what a special build needs besides (the fuzz build: clang and its runtimes).
packages=(g++ cmake make nasm libgtest-dev libgmock-dev libfmt-dev libcli11-dev libpng-dev zlib1g-dev
          libncurses-dev console-data tmux ${EXTRA_PACKAGES:-})
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

build_dir=${BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    echo "Configuring $build_dir/ (the first build takes a few minutes)" >&2
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" ${CMAKE_ARGS:-} >/dev/null
fi
# Quiet when all is well; the compiler's messages when something fails.
if ! log=$(cmake --build "$build_dir" -j"$jobs" 2>&1); then
    echo "$log" | grep -v '^\[' >&2
    echo "The build failed (above)." >&2
    exit 1
fi
