#!/usr/bin/env bash
# Fails when a C++ source is not laid out as .clang-format says, and names it.
# Layouts differ between clang-format versions: the check runs with the one the code is
# kept in (14, Debian 12's) and is skipped with any other. To lay out a file:
#   clang-format-14 -i --style=file FILE
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
tool="$(command -v clang-format-14 || command -v clang-format || true)"
if [ -z "$tool" ] || ! "$tool" --version | grep -q 'version 14\.'; then
    echo "Format check skipped: clang-format 14 is not installed."
    exit 0
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z '*.cpp' '*.h' | xargs -0 "$tool" --style=file --dry-run --Werror
else
    find engine webengine search lists editor ui tests bench fuzz -name '*.cpp' -o -name '*.h' | tr '\n' '\0' \
        | xargs -0 "$tool" --style=file --dry-run --Werror
fi
echo "Format check passed."
