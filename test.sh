#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   ./test.sh              the full suite (CPU and GL tests), then the sanitizer and fuzz runs
#   ./test.sh --quick      the full suite only
#   ./test.sh --sanitize   only the CPU suites built with AddressSanitizer and UBSan
# The sanitizer build also holds the fuzz targets (with clang), so the engine is instrumented once.
# ZORVA_JOBS caps build and test parallelism (default: every core).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$root"
# ccache keys on paths relative to the tree, so a fresh clone elsewhere reuses the cache, and on
# the compiler's own list of included files rather than on a second preprocessor run (with which a
# cold build of the engine on two cores took 229 and 251 s against 222 s).
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1

mode=full
case "${1:-}" in
    --quick) mode=quick ;;
    --sanitize) mode=sanitize ;;
    "") ;;
    *) echo "usage: ./test.sh [--quick|--sanitize]" >&2; exit 2 ;;
esac

scripts/install-deps.sh
export MESA_SHADER_CACHE_DIR="$root/build/mesa-shader-cache"
jobs=${ZORVA_JOBS:-$(nproc)}

run_suite() {
    local folder=$1 labels=$2
    (cd "$root/$folder" && scripts_dir="$root/scripts" "$root/scripts/with-display.sh" \
        ctest --output-on-failure --no-tests=error -j "$jobs" ${labels:+-L "$labels"})
}

if [[ $mode != sanitize ]]; then
    scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    run_suite build ""
fi

if [[ $mode != quick ]]; then
    # Only what the CPU suites and the fuzzers run: no player, GL tests or benchmarks.
    fuzzers=()
    [[ $mode == full ]] && command -v clang++ >/dev/null && fuzzers=(--fuzzers)
    scripts/build-sanitized.sh "${fuzzers[@]}" --target ZorvaCpuTests
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 run_suite build-asan cpu
fi

if [[ $mode == full && -x Tests/Fuzz/run-fuzzers.sh ]] && command -v clang++ >/dev/null; then
    Tests/Fuzz/run-fuzzers.sh
fi
