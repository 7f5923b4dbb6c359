#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a fixed time on a copy of its
# seed corpus (fuzz/corpus/NAME), so the corpus in the repository stays as it is.
#   scripts/fuzz.sh [seconds per target, default 60]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
PACKAGES+=(clang libclang-rt-14-dev)
install_missing
seconds="${1:-60}"
cmake --preset fuzz -S "$ROOT" >/dev/null
cmake --build "$ROOT/build-fuzz" --parallel "$(nproc)" --target fuzz_links fuzz_template fuzz_readint fuzz_session
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
# Belt and braces beside -fno-sanitize-recover: a report is a failure.
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1}"
for name in links template readint session; do
    mkdir -p "$work/$name"
    cp "$ROOT/fuzz/corpus/$name/"* "$work/$name/"
    echo "== fuzz_$name for ${seconds}s"
    if ! "$ROOT/build-fuzz/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 \
            -artifact_prefix="$work/" "$work/$name" 2>"$work/$name.log"; then
        status=1
        tail -n 40 "$work/$name.log"
        cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$ROOT/build-fuzz/" 2>/dev/null || true
    fi
    grep -E 'stat::number_of_executed_units|stat::peak_rss_mb|cov:' "$work/$name.log" | tail -n 3
done
exit "$status"
