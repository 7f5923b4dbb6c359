#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing
build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
# A first start finds an empty permanent list rather than a missing file.
[ -e "$ROOT/build/Liens.txt" ] || : > "$ROOT/build/Liens.txt"
engine_environment
exec "$ROOT/build/vimbrel" "$@"
