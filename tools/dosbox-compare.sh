#!/usr/bin/env bash
# By hand: runs DOS programs in DOSBox (headless) and in dosrun, each in a fresh directory as
# drive C: holding only the programs, and shows where their standard output differs.
#   tools/dosbox-compare.sh PROGRAM.COM [MORE.COM ...] -- COMMAND [ARGS]
# The programs are copied to C:; COMMAND (default: the first program's name) runs with its
# output redirected to a file. Needs dosbox (flock /tmp/apt.lock apt-get install -y dosbox).
set -euo pipefail
dosrun=${DOSRUN:-$(dirname "$0")/../build/dosrun}
# dosrun runs from the fresh C: directory, so its path must not depend on where we are.
dosrun=$(realpath -e "$dosrun" 2>/dev/null) || { echo "no dosrun at ${DOSRUN:-build/dosrun}: build first (tools/setup.sh)" >&2; exit 1; }
command -v dosbox >/dev/null || { echo "dosbox is not installed (flock /tmp/apt.lock apt-get install -y dosbox)" >&2; exit 1; }
programs=()
while (($#)) && [ "$1" != "--" ]; do programs+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
command=${*:-$(basename "${programs[0]%.*}")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/dosbox" "$work/dosrun"
cp "${programs[@]}" "$work/dosbox/"
cp "${programs[@]}" "$work/dosrun/"
conf=$work/dosbox.conf
printf '[sdl]\noutput=surface\n[cpu]\ncycles=max\n[autoexec]\n' >"$conf"
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 dosbox -conf "$conf" -c "mount c $work/dosbox" -c "c:" \
    -c "$command > OUT.TXT" -c "exit" >/dev/null 2>&1 || true
read -r -a words <<<"$command"
(cd "$work/dosrun" && "$dosrun" --headless --drive "C=$work/dosrun" "${words[0]}.COM" "${words[@]:1}" >OUT.TXT) || true
if diff <(tr -d '\r' <"$work/dosbox/OUT.TXT") <(tr -d '\r' <"$work/dosrun/OUT.TXT") >"$work/diff"; then
    echo "$command: the same"
else
    echo "$command: DOSBox <, dosrun >"
    cat "$work/diff"
fi
