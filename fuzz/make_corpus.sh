#!/usr/bin/env bash
# Regenerates the seed corpora in fuzz/corpus/ from fuzz/seeds/ and the programs of a build:
#   fuzz/make_corpus.sh [BUILD_DIR]     (default build/; needs nasm)
# Machine inputs are laid out as fuzz/machine_fuzz.cpp reads them: two option bytes, the
# scenario's length and text, then the code.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seeds=fuzz/seeds
out=fuzz/corpus
programs=()
for f in "$build"/programs/*.EXE "$build"/fixtures/*.EXE "$build"/fixtures/*.COM; do
    [ -f "$f" ] && programs+=("$f")
done
((${#programs[@]})) || { echo "no programs in $build/programs: build first" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"/{loader,script,symbol_map,listing,machine,cli}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for src in "$seeds"/code/*.asm; do
    nasm -f bin -o "$tmp/$(basename "$src" .asm).com" "$src"
done

byte() { printf "\\x$(printf %02x "$1")"; }

# machine NAME OPTIONS0 OPTIONS1 SCRIPT FILE
machine() {
    { byte "$2"; byte "$3"; byte "${#4}"; printf '%s' "$4"; cat "$5"; } > "$out/machine/$1"
}

for f in "${programs[@]}" "$tmp"/*.com; do
    name=$(basename "$f")
    { byte 255; cat "$f"; } > "$out/loader/$name"
done
{ byte 16; cat "$build/programs/GREET.EXE"; } > "$out/loader/GREET-40K"
{ byte 0; cat "$build/fixtures/HELLO.COM"; } > "$out/loader/HELLO-0K"

cp "$seeds"/scripts/*.txt "$out/script/"
cp "$build/programs/GREET.map" "$build/programs/STOPWARD.map" "$seeds"/maps/*.map "$out/symbol_map/"
cp "$build/fixtures/CRITBACK.lst" "$build/fixtures/SECTIONS.lst" "$out/listing/"

# The programs as whole files (bits 1-2 = 2), with scenarios that drive them.
machine GREET 0x04 0x00 '' "$build/programs/GREET.EXE"
machine GREET-redirected 0xC4 0x0C '' "$build/programs/GREET.EXE"
machine STOPWARD 0x04 0x00 $'type "hi"\nctrl-c\nafter 500 instructions: ctrl-break\nkey Esc' "$build/programs/STOPWARD.EXE"
machine CRITDEMO 0x04 0x02 $'after 2 ticks: printer offline\nat any poll: key R\nafter 3 printed: printer ready' \
    "$build/programs/CRITDEMO.EXE"
machine MOUSEPOS 0x04 0x01 $'mouse move 100 50\nmouse press left right\nexpect row 0 contains "1"' \
    "$build/programs/MOUSEPOS.EXE"
machine MOUSEPOS-nomouse 0x1C 0x00 '' "$build/programs/MOUSEPOS.EXE"
machine HELLO 0x04 0x04 '' "$build/fixtures/HELLO.COM"
machine USE186 0x05 0x00 '' "$build/fixtures/USE186.EXE"
machine SPIN 0x04 0x03 'after 1 ticks: stop' "$build/fixtures/SPIN.EXE"
# Floods of output and DOS re-entered from inside DOS: the host's memory and time must stay bounded.
machine FLOOD 0x00 0x00 '' "$build/fixtures/FLOOD.COM"
machine FLOOD-redirected 0x80 0x80 '' "$build/fixtures/FLOOD.COM"
machine REENTER 0x00 0x00 '' "$build/fixtures/REENTER.COM"
machine REENTER-traced 0x00 0x80 '' "$build/fixtures/REENTER.COM"

# The instruction sequences as COM files, some also lenient, as MZ load modules, or with input.
for f in "$tmp"/*.com; do
    machine "$(basename "$f" .com)" 0x00 0x00 '' "$f"
done
machine divide-lenient 0x01 0x00 '' "$tmp/divide.com"
machine print-mz 0x02 0x00 '' "$tmp/print.com"
machine print-dos2 0x20 0x04 '' "$tmp/print.com"
machine vectors-fast 0x00 0x03 '' "$tmp/vectors.com"
machine memory-small 0x02 0x40 '' "$tmp/memory.com"
machine keys-scripted 0x00 0x02 $'type "ab"\nkey Enter Esc' "$tmp/keys.com"
machine keys-stdin 0x40 0x80 $'xy\r\n\x1b' "$tmp/keys.com"
machine ctrl_break-scripted 0x00 0x01 $'ctrl-c\nctrl-break\nafter 2 ticks: key Esc' "$tmp/ctrl_break.com"
machine devices-scripted 0x08 0x01 $'at mouse poll: mouse move 8 8\nprinter paper-out' "$tmp/devices.com"
# The command line: arguments each ended by a zero byte, a zero byte, the file "in" (see
# fuzz/cli_fuzz.cpp).
cli() {
    local name=$1 file=$2
    shift 2
    { for a in "$@"; do printf '%s\0' "$a"; done; printf '\0'; cat "$file"; } > "$out/cli/$name"
}
printf 'type "hi"\nkey Esc\nstop\n' > "$tmp/keys.txt"
cli greet "$build/programs/GREET.EXE"
cli greet-options "$build/programs/GREET.EXE" --max-instructions 5000 --memory 64 --dos-version 3.3 --stdout out \
    --stdout-limit 5 in
cli numbers "$build/programs/GREET.EXE" --max-instructions -1 --memory 99999999999 --stdout-limit 1e9 in
cli script "$tmp/keys.txt" --script in hello.com
cli stdin "$tmp/keys.txt" --stdin in --mouse none hello.com
cli symbols "$build/programs/GREET.map" --symbols in hello.com
cli directory "$build/programs/GREET.EXE" --stdin dir --script dir in
cli device "$build/programs/GREET.EXE" --stdin /dev/zero in
du -sh "$out"/*
