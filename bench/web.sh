#!/usr/bin/env bash
# bench/web.sh: the web page's figures in headless Chromium (bench/web/page_bench.mjs): time to
# the first screen, the tight-loop core's speed in the page against native dosrun, and the
# page's CPU while a program waits. Builds the site first (tools/web.sh, whose quick WebAssembly
# test also installs Chromium and the npm packages the browser is driven with).
#   SETTLE_SECONDS (3) and MEASURE_SECONDS (20) set the idle measurement's times, IDLE_ROUNDS (3) how
#   many times each case is measured (the median is shown).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/web.sh --test tests/web/wasm.test.mjs >/dev/null
mkdir -p build-web/bench
nasm -f bin -w+all -Werror -o build-web/bench/ARITH.COM bench/web/arith.asm
exec node bench/web/page_bench.mjs build-web/bench/ARITH.COM
