#!/usr/bin/env bash
# A second compiler: builds everything with Debian's clang, warnings as errors, in
# build-clang/ (CMake preset "clang"), and runs the logic tests, those that need no
# display and no browser engine.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing clang
dir="$ROOT/build-clang"
build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cd "$dir"
QT_QPA_PLATFORM=offscreen ctest -L logic --output-on-failure --timeout 300
