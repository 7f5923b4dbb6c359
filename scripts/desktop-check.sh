#!/usr/bin/env bash
# Builds, installs into a temporary folder, and uses the installed program as a person
# would under a virtual display: started from its launcher's command line, it reads its
# list, opens it, loads the pages, shows a hovered link in its caption, and saves the list
# when its window is closed. Its window's frame, moves, narrow size and editor are checked
# under the window manager, and it is started with no links file many times. Then the
# same program installed in a folder its user cannot write: it still starts, and reports
# at exit that it cannot create its links file.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing "${DESKTOP_PACKAGES[@]}"
build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
make_workdir
work="$WORK"
# The driver runs from the temporary folder, with the module it imports beside it: an
# unprivileged user may not read the checkout.
cp "$ROOT/scripts/desktop_driver.py" "$ROOT/scripts/vimbrel_desktop.py" "$work/"
driver=(dbus-run-session -- /usr/bin/python3 "$work/desktop_driver.py")

# A space in the folder's name: the launcher must quote its command.
prefix="$work/Mes programmes/vimbrel"
export XDG_DATA_HOME="$work/share"
cmake --install "$ROOT/build" --prefix "$prefix"
launcher="$XDG_DATA_HOME/applications/vimbrel.desktop"
desktop-file-validate "$launcher"
for file in "$prefix/vimbrel" "$prefix/vimbrel.HTML" "$prefix/Liens.txt" \
            "$XDG_DATA_HOME/icons/hicolor/scalable/apps/vimbrel.svg" \
            "$XDG_DATA_HOME/icons/hicolor/48x48/apps/vimbrel.png"; do
    [ -e "$file" ] || { echo "FAILED: not installed: $file"; exit 1; }
done

# Installing again keeps the user's list.
printf 'http://127.0.0.1/kept\r\n' >"$prefix/Liens.txt"
cmake --install "$ROOT/build" --prefix "$prefix" >/dev/null
[ "$(cat "$prefix/Liens.txt")" = $'http://127.0.0.1/kept\r' ] || { echo "FAILED: a new install replaced Liens.txt"; exit 1; }
echo "A second install kept Liens.txt."

engine_environment
start_display "$work"
"${driver[@]}" check "$launcher"
# More pages than the program keeps alive: those it let go come back as they were read, from disk.
"${driver[@]}" discard "$launcher"
"${driver[@]}" outcomes "$launcher"
# Killed with SIGKILL, started again: the session comes back.
"${driver[@]}" session "$launcher"
# Killed after twenty pages, the site changed: every page comes back from disk as it was read.
"${driver[@]}" crash "$launcher"
# What only a window manager shows: frames, selection after a move, narrow windows, the
# editor's size; then a start with no links file, often enough to catch a close that
# would be lost now and then.
"${driver[@]}" window "$launcher"
"${driver[@]}" missing "$launcher" 15

# The same program where its user cannot write. As root every folder is writable, so the
# program then runs as an unprivileged user.
readonly_prefix="$work/lecture seule/vimbrel"
XDG_DATA_HOME="$work/share-ro" cmake --install "$ROOT/build" --prefix "$readonly_prefix" >/dev/null
printf 'http://127.0.0.1/une\r\nhttp://127.0.0.1/deux\r\n' >"$readonly_prefix/Liens.txt"
chmod -R a+rX "$work/share-ro" "$readonly_prefix"
chmod -R a-w "$readonly_prefix"
chmod 755 "$work/lecture seule"
# A display of its own: nothing of the first session's accessibility bus is left on it.
stop_display
start_display "$work"
if [ "$(id -u)" -eq 0 ]; then
    mkdir -p "$work/home"
    chown nobody "$work/home"
    runuser -u nobody -- env -u XDG_RUNTIME_DIR -u XDG_DATA_HOME HOME="$work/home" \
        "${driver[@]}" readonly "$work/share-ro/applications/vimbrel.desktop"
else
    "${driver[@]}" readonly "$work/share-ro/applications/vimbrel.desktop"
fi
[ "$(cat "$readonly_prefix/Liens.txt")" = $'http://127.0.0.1/une\r\nhttp://127.0.0.1/deux\r' ] \
    || { echo "FAILED: the links file in the read-only folder changed"; exit 1; }
echo "Desktop check passed."
