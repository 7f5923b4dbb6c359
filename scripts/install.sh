#!/usr/bin/env bash
# Installs what is missing, builds, and installs the program for the user running this:
# the program folder (by default ~/.local/opt/vimbrel, or the folder given), and the
# launcher and icons in the user's own data folder. Run it as yourself, not with sudo: it
# asks for sudo only to install packages.
#   scripts/install.sh [folder]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing
build "$ROOT/build-release" -DCMAKE_BUILD_TYPE=Release -DVIMBREL_TESTS=OFF -DVIMBREL_BENCH=OFF
# The folder is given every time: a build folder keeps the default it was first configured with.
cmake --install "$ROOT/build-release" --strip --prefix "$(realpath -m "${1:-$HOME/.local/opt/vimbrel}")"
