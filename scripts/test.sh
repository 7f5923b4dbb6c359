#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless.
#   scripts/test.sh              the layout check, then the normal build (build/)
#   scripts/test.sh --sanitize   again under AddressSanitizer and UBSan (build-asan/)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
# clang-format: the layout check that runs with the tests. Chromium and Firefox: the
# pages taken out for offline reading are opened in both.
install_missing clang-format chromium firefox-esr
engine_environment
export QT_QPA_PLATFORM=offscreen

if [ "${1:-}" = "--sanitize" ]; then
    dir="$ROOT/build-asan"
    build "$dir" -DCMAKE_BUILD_TYPE=Debug -DVIMBREL_SANITIZE=ON -DVIMBREL_BENCH=OFF
    # Leak checking stays on for the tests that do not start the browser engine;
    # the web tests turn it off themselves.
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp"
else
    bash "$ROOT/scripts/format-check.sh"
    dir="$ROOT/build"
    build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cd "$dir"
ctest --output-on-failure --timeout 900
