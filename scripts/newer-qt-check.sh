#!/usr/bin/env bash
# Builds the program and runs every test on Debian 13 (Qt 6.8, GCC 14), offscreen, as
# scripts/test.sh does on Debian 12, in a Debian 13 root of its own made with debootstrap
# from the same Debian mirror. The root is kept between runs (made again when missing):
#   scripts/newer-qt-check.sh            make or reuse the root, build, test
#   scripts/newer-qt-check.sh --prepare  only make the root ready
#   VIMBREL_NEWER_QT_ROOT=/some/folder   where the root lives (/var/cache/vimbrel/debian13)
# Needs root, or sudo: it makes the root, mounts into it and enters it with chroot.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [ "$(id -u)" -ne 0 ]; then
    exec sudo --preserve-env=VIMBREL_NEWER_QT_ROOT bash "$0" "$@"
fi

TARGET="${VIMBREL_NEWER_QT_ROOT:-/var/cache/vimbrel/debian13}"
SUITE=trixie
# The mirror the machine's own packages come from.
MIRROR="$(grep -hoE '^(URIs:|deb) +https?://[^ ]+/debian/?' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list \
    2>/dev/null | head -n1 | grep -oE 'https?://[^ ]+' || true)"
MIRROR="${MIRROR:-http://deb.debian.org/debian}"
# What the build and the tests need there: the same packages as here.
NEEDED=("${PACKAGES[@]}")

install_missing debootstrap

started=$SECONDS
if [ ! -x "$TARGET/usr/bin/apt-get" ] || [ ! -e "$TARGET/.vimbrel-root" ]; then
    echo "Making a Debian 13 root in $TARGET from $MIRROR"
    rm -rf "$TARGET"
    mkdir -p "$TARGET"
    debootstrap --variant=minbase "$SUITE" "$TARGET" "$MIRROR"
    touch "$TARGET/.vimbrel-root"
fi

mounted=()
unmount_all() {
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount -l "${mounted[$i]}" 2>/dev/null || true
    done
}
trap unmount_all EXIT
bind() { # bind SOURCE TARGET-INSIDE [ro]
    mkdir -p "$TARGET$2"
    mount --bind "$1" "$TARGET$2"
    mounted+=("$TARGET$2")
    if [ "${3:-}" = ro ]; then
        mount -o remount,bind,ro "$TARGET$2"
    fi
}
mkdir -p "$TARGET/proc"
mount -t proc proc "$TARGET/proc"
mounted+=("$TARGET/proc")
bind /sys /sys
bind /dev /dev
bind /dev/pts /dev/pts
bind /dev/shm /dev/shm
# The sources, read-only; the build stays inside the root.
bind "$ROOT" /src ro
cp /etc/resolv.conf "$TARGET/etc/resolv.conf"

inside() {
    chroot "$TARGET" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}

# Packages once, and again when the list changes.
if [ "$(cat "$TARGET/.vimbrel-packages" 2>/dev/null)" != "${NEEDED[*]}" ]; then
    inside apt-get update
    inside env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${NEEDED[@]}"
    echo "${NEEDED[*]}" >"$TARGET/.vimbrel-packages"
fi
echo "Debian 13 root ready in $((SECONDS - started)) s: $(inside sh -c 'dpkg-query -W -f "Qt \${Version}" qt6-base-dev; echo; g++ --version | head -n1')"
[ "${1:-}" != --prepare ] || exit 0

inside cmake -S /src -B /build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
inside cmake --build /build --parallel "$(nproc)"
echo "Running every test on Debian 13, offscreen (the browser engine's sandbox off: the root runs as root)."
inside sh -c 'cd /build && QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 ctest --output-on-failure --timeout 900'
echo "Debian 13 check passed in $((SECONDS - started)) s."
