#!/usr/bin/env bash
# Time per guest instruction of a program that re-enters DOS from inside DOS calls, flat from
# 10^5 to 10^7 instructions and from 1 to 30 calls deep; the same program unbounded ends as a
# fault at the nesting limit. Usage: bench/reentry.sh [runs per figure, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake --build build --target reentry_bench -j"$(nproc)" >/dev/null
build/bench/reentry/reentry_bench "${1:-5}"
