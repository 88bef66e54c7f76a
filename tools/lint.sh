#!/usr/bin/env bash
# tools/lint.sh: the code's habits, checked. Every tracked C++ source formatted as .clang-format
# says (clang-format --dry-run -Werror), and clang-tidy's checks of .clang-tidy passed by every
# translation unit of the build's compile database (build/, or $BUILD_DIR: tools/setup.sh makes
# it), one clang-tidy per core (or $JOBS). Installs clang-format and clang-tidy when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
EXTRA_PACKAGES="clang-format clang-tidy ${EXTRA_PACKAGES:-}" tools/setup.sh
build_dir=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

echo "== clang-format: the tracked C++ sources"
mapfile -t sources < <(git ls-files '*.cpp' '*.hpp')
if ! clang-format --dry-run -Werror "${sources[@]}"; then
    echo "lint: these files are not formatted as .clang-format says (above); clang-format -i FILE formats one" >&2
    exit 1
fi
echo "${#sources[@]} files formatted"

echo "== clang-tidy: $(grep -c '"file"' "$build_dir/compile_commands.json") translation units of $build_dir/compile_commands.json, $jobs at a time"
start=$(date +%s)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! run-clang-tidy -j"$jobs" -p "$build_dir" -quiet >"$log" 2>&1; then
    sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E -A3 '(warning|error):' >&2 || cat "$log" >&2
    echo "lint: clang-tidy found the above (checks in .clang-tidy; NOLINTNEXTLINE(check) with a reason where a case is meant)" >&2
    exit 1
fi
echo "clang-tidy: no findings ($(($(date +%s) - start)) s)"
