#!/usr/bin/env bash
# tools/web.sh [--serve [PORT] | --test [TEST...]]
# Builds the web page into build-web/site/: the emulated PC compiled to WebAssembly by Debian's
# emscripten, the page's HTML, scripts and styles, its 8x16 PC font made from the console font
# the screenshots use, the four programs with their maps and listings and the README's scenarios, and a gzip
# and a Brotli copy of each file that compresses (FILE.gz, FILE.br). The site is static: any web
# server can serve the folder as it is (one that sends the precompressed copies saves most of
# the bytes; tools/web_serve.mjs does).
#   --serve [PORT]  then serves it on http://localhost:PORT/ (8000 by default) until Ctrl-C
#   --test [TEST]   then runs the browser tests (tests/web/*.test.mjs, or those named) in headless
#                   Chromium, installing Chromium and the test's npm packages when missing
# Installs the Debian packages it needs when they are missing (with sudo when not root).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=build
port=8000
tests=()
case "${1:-}" in
    --serve) mode=serve; port=${2:-8000} ;;
    --test) mode=test; tests=("${@:2}") ;;
    "") ;;
    *) echo "usage: tools/web.sh [--serve [PORT] | --test [TEST...]]" >&2; exit 2 ;;
esac

# A Node.js and npm from elsewhere than Debian serve as well as Debian's.
packages=(emscripten python3-fonttools python3-brotli)
command -v node >/dev/null || packages+=(nodejs)
if [ "$mode" = test ]; then
    # The browser: Debian's, unless $CHROMIUM names one.
    [ -n "${CHROMIUM:-}" ] || packages+=(chromium)
    command -v npm >/dev/null || packages+=(npm)
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    lock=()
    if command -v flock >/dev/null; then lock=(flock /tmp/apt.lock); fi  # others may be installing too
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" "${lock[@]}" apt-get update -qq
    "${sudo_cmd[@]}" "${lock[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The native build: the programs, and the tool that reads the console font and the colours.
tools/setup.sh

site=build-web/site
assets=build-web/assets
rm -rf "$site"
mkdir -p "$site/programs" "$site/scenarios" "$assets"
build/pc/web/web_assets "$assets"
# Debian's python, which has fontTools (a python earlier on PATH may not).
/usr/bin/python3 pc/web/make_font.py "$assets/glyphs.txt" "$site/pc.woff2"
cp "$assets/palette.css" "$site/"

# The machine for the web. Debian's emscripten runs its JavaScript tools with the machine's
# Node.js, which finds Debian's acorn only through NODE_PATH.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
jobs=$(nproc 2>/dev/null || echo 2)
# Two modules: dosrun.mjs, whose core notes no reads (the page's first screen waits for it), and
# dosrun-full.mjs with the debugger's read watches (build-web/cmake, build-web/cmake-full).
for variant in cmake:OFF cmake-full:ON; do
    dir=build-web/${variant%%:*}
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        echo "Configuring $dir/ (the first build of the web page takes a few minutes)" >&2
        if ! log=$(emcmake cmake -S . -B "$dir" -DDOSPC_WEB=ON -DDOSPC_WEB_READ_WATCHES="${variant##*:}" \
                   -DCMAKE_BUILD_TYPE=Release 2>&1); then
            echo "$log" >&2
            echo "Configuring the web build failed (above)." >&2
            exit 1
        fi
    fi
    if ! log=$(cmake --build "$dir" -j"$jobs" 2>&1); then
        echo "$log" | grep -v '^\[' >&2
        echo "The web build failed (above)." >&2
        exit 1
    fi
    # Warnings are errors here too, the linker's and emscripten's included (the compiler's already
    # stop the build).
    if echo "$log" | grep -q 'warning:'; then
        echo "$log" | grep -A4 'warning:' >&2
        echo "The web build warned (above)." >&2
        exit 1
    fi
    cp "$dir"/site/dosrun*.mjs "$dir"/site/dosrun*.wasm "$site/"
done
cp pc/web/site/* "$site/"
for p in GREET STOPWARD CRITDEMO MOUSEPOS; do
    # With its map and its listing, for the labels and the source lines of the page's debugger.
    cp "build/programs/$p.EXE" "build/programs/$p.map" "build/programs/$p.lst" "$site/programs/"
done
cp docs/scenarios/*.txt "$site/scenarios/"
# The scenarios the page offers, and the compressed copies of what browsers fetch.
node tools/web_site.mjs "$site" docs/scenarios
echo "The page is in $site/ (tools/web.sh --serve to try it)" >&2

case "$mode" in
    serve)
        echo "Serving $site/ on http://localhost:$port/ (Ctrl-C ends)" >&2
        exec node tools/web_serve.mjs "$site" "$port"
        ;;
    test)
        if ! node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 20 ? 0 : 1)'; then
            echo "The browser tests need Node.js 20 or later (playwright-core); this is $(node --version)" >&2
            exit 1
        fi
        # The test's own packages (playwright-core, which drives the Chromium installed above).
        if [ ! -d tests/web/node_modules/playwright-core ]; then
            echo "Installing the browser tests' npm packages into tests/web/node_modules/" >&2
            npm ci --prefix tests/web --no-audit --no-fund --loglevel=error >/dev/null
        fi
        ((${#tests[@]})) || tests=(tests/web/*.test.mjs)
        echo "Web tests: ${tests[*]}" >&2
        exec node --test --test-reporter=spec "${tests[@]}"
        ;;
esac
