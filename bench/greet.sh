#!/usr/bin/env bash
# Start-to-exit time of GREET on dosrun, and of the same executable in DOSBox run headless (an
# autoexec that mounts, runs and exits), in the same run, with hyperfine. Prints the ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v dosbox >/dev/null || need+=(dosbox)
if ((${#need[@]})); then
    sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${need[@]}" >/dev/null || true
fi
tools/setup.sh
exe=build/programs/GREET.EXE
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
cmd_ours="build/dosrun --headless $exe"
commands=("$cmd_ours")
names=(dosrun)
if command -v dosbox >/dev/null; then
    mkdir -p "$results/c" && cp "$exe" "$results/c/"
    cmd_dosbox="env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy dosbox -noconsole -c 'mount c $results/c' -c 'c:' -c 'GREET.EXE > NUL' -c 'exit'"
    commands+=("$cmd_dosbox")
    names+=(dosbox)
else
    echo "dosbox is not installed: measuring dosrun alone"
fi
args=()
for i in "${!commands[@]}"; do args+=(-n "${names[$i]}" "${commands[$i]}"); done
hyperfine -N --warmup 3 --runs "${RUNS:-30}" --export-json "$results/r.json" "${args[@]}" 2>/dev/null | grep -v '^$' || \
    hyperfine --warmup 3 --runs "${RUNS:-30}" --export-json "$results/r.json" "${args[@]}"
python3 - "$results/r.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
ours = r.get("dosrun")
print(f"dosrun GREET.EXE: {ours*1000:.2f} ms start to exit")
if "dosbox" in r:
    print(f"dosbox GREET.EXE: {r['dosbox']*1000:.1f} ms start to exit")
    print(f"dosrun is {r['dosbox']/ours:.0f} times faster than DOSBox (goal: at least 100)")
PY
