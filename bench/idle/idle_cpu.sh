#!/usr/bin/env bash
# Host CPU used by dosrun's terminal front end while a DOS program waits with no input, as a
# percentage of one core, and the same for DOSBox running the same executable when it is
# installed (video and sound on SDL's dummy drivers), measured in the same run.
#
#   bench/idle/idle_cpu.sh [BUILD_DIR] [PROGRAM ...]     (defaults: build, STOPWARD MOUSEPOS)
#
# Each program is started in a detached tmux session of 80x30, left alone for a settling time,
# and its process's user + system time is read from /proc over the measuring time.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build}
shift || true
programs=("$@")
((${#programs[@]})) || programs=(STOPWARD MOUSEPOS)
settle=${SETTLE_SECONDS:-2}
measure=${MEASURE_SECONDS:-10}
dosrun=$(realpath "$build/dosrun")
program_dir=$(realpath "$build/programs")
command -v tmux >/dev/null || { echo "idle_cpu: tmux is needed (apt-get install tmux)" >&2; exit 1; }
[ -x "$dosrun" ] || { echo "idle_cpu: no $dosrun; build first" >&2; exit 1; }

work=$(mktemp -d)
socket="idle-bench-$$"
cleanup() {
    tmux -L "$socket" kill-server 2>/dev/null || true
    for f in "$work"/*.pid; do
        [ -e "$f" ] && kill "$(cat "$f")" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

clock_ticks=$(getconf CLK_TCK)

# utime + stime of a process, in clock ticks (fields 14 and 15 of /proc/PID/stat, counted after
# the command name, which is in parentheses and may hold spaces).
cpu_ticks() {
    local stat
    stat=$(cat "/proc/$1/stat")
    stat=${stat##*) }
    awk '{ print $12 + $13 }' <<<"$stat"
}

# Waits for a pid file, then measures that process; prints the percentage of one core.
measure_pid_file() {
    local file=$1 pid before after
    for _ in $(seq 100); do [ -s "$file" ] && break; sleep 0.05; done
    [ -s "$file" ] || { echo "idle_cpu: the process did not start" >&2; return 1; }
    pid=$(cat "$file")
    sleep "$settle"
    [ -d "/proc/$pid" ] || { echo "idle_cpu: process $pid ended early" >&2; return 1; }
    before=$(cpu_ticks "$pid")
    sleep "$measure"
    after=$(cpu_ticks "$pid")
    awk -v d=$((after - before)) -v hz="$clock_ticks" -v s="$measure" 'BEGIN { printf "%.2f", 100 * d / hz / s }'
}

measure_dosrun() {
    local name=$1 pidfile="$work/dosrun-$1.pid"
    tmux -L "$socket" -f /dev/null new-session -d -s "$name" -x 80 -y 30 \
        "env TERM=xterm-256color LANG=C.UTF-8 sh -c 'echo \$\$ > $pidfile; exec $dosrun $program_dir/$name.EXE'"
    measure_pid_file "$pidfile"
    kill "$(cat "$pidfile")" 2>/dev/null || true
    rm -f "$pidfile"
}

measure_dosbox() {
    local name=$1 pidfile="$work/dosbox-$1.pid"
    (cd "$work" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
        sh -c "echo \$\$ > $pidfile; exec dosbox -noconsole -c 'mount c $program_dir' -c 'c:' -c '$name.EXE' >/dev/null 2>&1" &)
    measure_pid_file "$pidfile"
    kill "$(cat "$pidfile")" 2>/dev/null || true
    rm -f "$pidfile"
}

have_dosbox=0
command -v dosbox >/dev/null && have_dosbox=1
printf "%-10s %12s %12s %10s\n" program "dosrun %" "dosbox %" "ratio"
for name in "${programs[@]}"; do
    ours=$(measure_dosrun "$name")
    if ((have_dosbox)); then
        peer=$(measure_dosbox "$name")
        ratio=$(awk -v a="$ours" -v b="$peer" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "-" }')
    else
        peer="-"
        ratio="-"
    fi
    printf "%-10s %12s %12s %10s\n" "$name" "$ours" "$peer" "$ratio"
done
echo "(host CPU over ${measure}s after ${settle}s, % of one core; goal for dosrun: <= 2)"
((have_dosbox)) || echo "(dosbox is not installed: no peer measured)"
