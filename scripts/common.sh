# Shared by the run and test scripts: install what is missing, then build.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-webengine-dev qt6-declarative-dev libqt6webenginecore6-bin libqt6sql6-sqlite
          libgl-dev fonts-dejavu-core qt6-translations-l10n)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# What the desktop checks add: a virtual display with a window manager, the accessibility
# bus the driver finds controls through, X tools to read frames and move the mouse, and
# the launcher's validator.
DESKTOP_PACKAGES=(xvfb openbox wmctrl x11-utils xdotool dbus at-spi2-core python3 python3-pyatspi desktop-file-utils)

# install_missing [extra packages...]
install_missing() {
    local missing=()
    for package in "${PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        as_root apt-get update
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
    fi
}

# Chromium refuses to start as root with its sandbox on; a normal user keeps it.
engine_environment() {
    if [ "$(id -u)" -eq 0 ]; then
        export QTWEBENGINE_DISABLE_SANDBOX=1
        echo "Running as root: the browser engine's sandbox is turned off (QTWEBENGINE_DISABLE_SANDBOX=1)."
    fi
}

# build DIR [extra cmake arguments...]
build() {
    local dir="$1"
    shift
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@"
    cmake --build "$dir" --parallel "$(nproc)"
}

# make_workdir: sets WORK to a fresh folder, readable by the unprivileged user a check may
# switch to; it goes, with the display, when the script ends, even where a check left it
# read-only.
make_workdir() {
    WORK="$(mktemp -d)"
    chmod 755 "$WORK"
    trap 'stop_display; chmod -R u+w "$WORK" 2>/dev/null; rm -rf "$WORK"' EXIT
}

# start_display WORKDIR: a virtual display with a window manager, until the script ends.
start_display() {
    local work="$1"
    rm -f "$work/display"
    exec 3>"$work/display"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    XVFB_PID=$!
    exec 3>&-
    local tries=0
    until [ -s "$work/display" ]; do
        tries=$((tries + 1))
        [ "$tries" -le 100 ] || { echo "Xvfb did not start:"; cat "$work/xvfb.log"; return 1; }
        sleep 0.1
    done
    export DISPLAY=":$(head -n1 "$work/display")"
    openbox >"$work/openbox.log" 2>&1 &
    WM_PID=$!
    tries=0
    until wmctrl -m >/dev/null 2>&1; do
        tries=$((tries + 1))
        [ "$tries" -le 100 ] || { echo "The window manager did not start:"; cat "$work/openbox.log"; return 1; }
        sleep 0.1
    done
}

stop_display() {
    [ -z "${WM_PID:-}" ] || kill "$WM_PID" 2>/dev/null || true
    [ -z "${XVFB_PID:-}" ] || { kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null; } || true
    WM_PID=
    XVFB_PID=
}
