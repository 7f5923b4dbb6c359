#!/usr/bin/env bash
# Renders the icon's PNG sizes again from ui/icons/vimbrel.svg (after the drawing changed).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing librsvg2-bin
for size in 16 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" "$ROOT/ui/icons/vimbrel.svg" -o "$ROOT/ui/icons/vimbrel-$size.png"
done
