#!/usr/bin/env bash
# Takes the README's picture again: the installed program under a virtual display, a list
# of pages from a small site on 127.0.0.1 loaded, the tree open.
#   scripts/screenshot.sh [output.png]     (default: docs/screenshot.png)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
output="$(realpath -m "${1:-$ROOT/docs/screenshot.png}")"
install_missing "${DESKTOP_PACKAGES[@]}" xdotool imagemagick
build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
make_workdir
work="$WORK"
export XDG_DATA_HOME="$work/share"
cmake --install "$ROOT/build" --prefix "$work/vimbrel" >/dev/null
engine_environment
start_display "$work"
mkdir -p "$(dirname "$output")"
dbus-run-session -- /usr/bin/python3 "$ROOT/scripts/desktop_driver.py" screenshot \
    "$XDG_DATA_HOME/applications/vimbrel.desktop" "$output"
