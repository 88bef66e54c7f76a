#!/usr/bin/env bash
# tools/package.sh [--install | --fresh]: builds dosrun (tools/setup.sh) and makes its Debian
# package with CPack, build/dosrun_VERSION_ARCH.deb (or in $BUILD_DIR); with --install, installs
# it with apt, which brings the libraries it depends on (`apt remove dosrun` takes it away again).
# --fresh (root) tries the package on a fresh Debian 12 made by mmdebstrap in a temporary
# directory: installed with apt, dosrun run from /tmp, then purged, leaving none of its files.
set -euo pipefail
cd "$(dirname "$0")/.."
install= fresh=
case "${1:-}" in
    --install) install=1 ;;
    --fresh) fresh=1 ;;
    "") ;;
    *) echo "usage: tools/package.sh [--install | --fresh]" >&2; exit 2 ;;
esac
tools/setup.sh
build_dir=${BUILD_DIR:-build}
staging=$(mktemp -d "${TMPDIR:-/tmp}/dosrun-package.XXXXXX")
trap 'rm -rf "$staging"' EXIT
cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$staging" >"$staging/log" 2>&1 || {
    cat "$staging/log" >&2
    echo "CPack could not make the package (above)." >&2
    exit 1
}
deb=$(find "$staging" -maxdepth 1 -name '*.deb' -print -quit)
cp "$deb" "$build_dir/"
deb="$build_dir/$(basename "$deb")"
echo "$deb"
if [ -n "$install" ]; then
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "$(realpath "$deb")" >&2
    echo "Installed: $(command -v dosrun) ($(dosrun --version))" >&2
fi
if [ -n "$fresh" ]; then
    command -v mmdebstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq mmdebstrap >/dev/null
    root="$staging/root"
    mmdebstrap --variant=apt --quiet bookworm "$root"
    cp "$deb" "$root/tmp/"
    mount -t proc proc "$root/proc"
    trap 'umount "$root/proc" 2>/dev/null; rm -rf "$staging"' EXIT
    chroot "$root" bash -euo pipefail -c '
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq /tmp/'"$(basename "$deb")"' >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; exit 1; }
        cd /tmp
        dosrun --version
        [ "$(dosrun greet)" = $'"'"'\r\nHello World!\r'"'"' ]
        status=0; dosrun --script /usr/share/dosrun/scenarios/stopward.txt --screenshot s.png STOPWARD >/dev/null || status=$?
        [ "$status" = 121 ] && [ -s s.png ]
        apt-get purge -y -qq dosrun >/dev/null 2>&1
        left=$(ls -d /usr/bin/dosrun /usr/share/dosrun /usr/share/man/man1/dosrun.1 2>/dev/null || true)
        [ -z "$left" ] || { echo "left behind: $left"; exit 1; }
        echo "installed, ran GREET and STOPWARD, purged: nothing left behind"'
fi
