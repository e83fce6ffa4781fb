#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in the sanitizer build ./build-asan (ASan + UBSan; see
# scripts/build-sanitized.sh) and runs each one for a bounded time on a copy of its seed corpus.
# Exits non-zero on any crash, hang or sanitizer report.
#   Tests/Fuzz/run-fuzzers.sh [total seconds, default 80]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
total=${1:-80}
build="$root/build-asan"

"$root/scripts/build-sanitized.sh" --fuzzers

targets=()
for source in "$root"/Tests/Fuzz/*Fuzz.cpp; do
    targets+=("$(basename "$source" .cpp)")
done

seconds=$(( total / ${#targets[@]} ))
(( seconds < 10 )) && seconds=10

# One target on its own core: each runs on one thread for its own time, so they run side by side
# (up to ZORVA_JOBS, default every core) rather than one after another.
fuzz() {
    local target=$1 name=${1%Fuzz}
    local corpus="$build/Tests/Fuzz/corpus-$name"
    mkdir -p "$corpus"
    cp -n "$root/Tests/Fuzz/Corpus/$name"/* "$corpus"/ 2>/dev/null || true
    local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1
                   -artifact_prefix="$build/Tests/Fuzz/$name-")
    [[ -f "$root/Tests/Fuzz/$name.dict" ]] && options+=(-dict="$root/Tests/Fuzz/$name.dict")
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$build/Tests/Fuzz/$target" "${options[@]}" "$corpus" 2>"$build/Tests/Fuzz/$name.log" || {
        tail -n 60 "$build/Tests/Fuzz/$name.log" >&2
        echo "fuzz target $target failed; see $build/Tests/Fuzz/$name.log" >&2
        return 1
    }
    echo "fuzzed $target for ${seconds}s: $(grep -E "stat::number_of_executed_units|stat::peak_rss_mb" \
        "$build/Tests/Fuzz/$name.log" | tr -s ' \n' ' ')"
}

parallel=${ZORVA_JOBS:-$(nproc)}
pids=()
for target in "${targets[@]}"; do
    while (( $(jobs -rp | wc -l) >= parallel )); do
        sleep 1
    done
    fuzz "$target" &
    pids+=($!)
done
# Each by its own id: bash keeps the status of one that ended while others were started.
failed=0
for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
done
exit "$failed"
