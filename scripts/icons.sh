#!/usr/bin/env bash
# Renders the icon's PNG sizes again from ui/icons/vimbrel.svg (after the drawing changed).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing librsvg2-bin
# The sizes are the build's (VIMBREL_ICON_SIZES in ui/CMakeLists.txt), the one list of them.
sizes="$(sed -n 's/^set(VIMBREL_ICON_SIZES \(.*\))$/\1/p' "$ROOT/ui/CMakeLists.txt")"
[ -n "$sizes" ] || { echo "No icon sizes found in ui/CMakeLists.txt" >&2; exit 1; }
for size in $sizes; do
    rsvg-convert -w "$size" -h "$size" "$ROOT/ui/icons/vimbrel.svg" -o "$ROOT/ui/icons/vimbrel-$size.png"
done
