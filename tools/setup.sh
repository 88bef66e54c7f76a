#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing, and
# configures and builds the project into build/ (or $BUILD_DIR). Everything it says goes to
# standard error, so that `./run PROGRAM > FILE` gets only the program's output.
set -euo pipefail
cd "$(dirname "$0")/.."

# EXTRA_PACKAGES: what a special build needs besides (the fuzz build: clang and its runtimes);
# BUILD_TARGETS: the targets to build (default: all). man-db and dpkg-dev: the tests render the
# manual page and make the Debian package; clang-format: the suite checks the sources' format;
# gdb: the tests drive the debugger through gdb. The build uses Ninja (ninja-build) when it is there.
packages=(g++ cmake make ninja-build nasm libgtest-dev libgmock-dev libfmt-dev libcli11-dev libpng-dev zlib1g-dev
          libncurses-dev libcapstone-dev pkg-config console-data tmux bcc elks-libc man-db dpkg-dev clang-format
          gdb ${EXTRA_PACKAGES:-})
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}" >&2
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq >&2
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

build_dir=${BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    echo "Configuring $build_dir/ (the first build takes a few minutes)" >&2
    generator=()
    if command -v ninja >/dev/null; then generator=(-G Ninja); fi
    cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" ${CMAKE_ARGS:-} >/dev/null
fi

# The build: at a terminal its progress on one line that updates ("Building 42%: pc/cpu/cpu.cpp"),
# elsewhere quiet; the compiler's messages when it fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
if [ -t 2 ]; then
    width=$(tput cols 2>/dev/null || echo 80)
    set +e
    cmake --build "$build_dir" -j"$jobs" ${BUILD_TARGETS:+--target $BUILD_TARGETS} 2>&1 | tee "$log" | while IFS= read -r line; do
        # Make says "[ 42%] what", Ninja "[12/345] what".
        percent= what=
        if [[ $line =~ ^\[\ *([0-9]+)%\]\ (.*)$ ]]; then
            percent=${BASH_REMATCH[1]} what=${BASH_REMATCH[2]}
        elif [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\ (.*)$ ]]; then
            percent=$((BASH_REMATCH[1] * 100 / BASH_REMATCH[2])) what=${BASH_REMATCH[3]}
        fi
        if [ -n "$percent" ]; then
            what=${what#Building CXX object }
            what=${what#Building C object }
            what=${what/CMakeFiles\/*.dir\//}
            what=${what%.o}
            what=${what/#Built target /built }
            text="Building $percent%: $what"
            printf '\r\033[K%s' "${text:0:$((width - 1))}" >&2
        fi
    done
    status=${PIPESTATUS[0]}
    set -e
    printf '\r\033[K' >&2
else
    cmake --build "$build_dir" -j"$jobs" ${BUILD_TARGETS:+--target $BUILD_TARGETS} >"$log" 2>&1 || status=$?
fi
if [ "$status" -ne 0 ]; then
    grep -v '^\[' "$log" >&2
    echo "The build failed (above)." >&2
    exit 1
fi
