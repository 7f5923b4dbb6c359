#!/usr/bin/env bash
# Times the real program, clicked on a virtual display, against Chromium on the same pages,
# interleaved; see realbench.py for the options. Installs what it needs from Debian first.
#
#   bench/realprogram/run.sh [build/vimbrel] [--cases small:100,docs:100] [--rounds 3]
#                            [--also OTHER_BUILD/vimbrel] [--bench-load [build/bench/bench_load]]
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

PACKAGES=(nginx-light xvfb openbox wmctrl xdotool x11-utils dbus at-spi2-core python3 python3-pyatspi
          python3-websocket python3-doc gcc libx11-dev)
# A run without the browser does not need it installed.
[[ " $* " == *" --no-chromium "* ]] || PACKAGES+=(chromium)
missing=()
for package in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
    as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
    echo "Installing: ${missing[*]}"
    as_root apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi

# Debian's interpreter: the websocket and accessibility modules are Debian packages.
cd "$HERE/../.."
exec /usr/bin/python3 "$HERE/realbench.py" "$@"
