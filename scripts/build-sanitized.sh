#!/usr/bin/env bash
# Builds the instrumented folder ./build-asan (AddressSanitizer + UBSan, -O0) that serves both the CPU
# suites and, with clang, the libFuzzer targets: one instrumented build of the engine instead of two.
#   scripts/build-sanitized.sh [--fuzzers] [--target <name>...]
# --fuzzers adds every Tests/Fuzz/*Fuzz.cpp target (clang only). Prints nothing on success.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
options=(-DCMAKE_BUILD_TYPE=Debug -DZORVA_SANITIZE=ON -DZORVA_BENCH=OFF)
targets=()
fuzzers=0
while (($#)); do
    case $1 in
        --fuzzers) fuzzers=1; shift ;;
        --target) targets+=(--target "$2"); shift 2 ;;
        *) echo "usage: scripts/build-sanitized.sh [--fuzzers] [--target <name>...]" >&2; exit 2 ;;
    esac
done

# clang when installed, since only clang has libFuzzer; named explicitly so that a folder configured
# with another compiler is configured afresh rather than failing.
if command -v clang++ >/dev/null; then
    options+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZORVA_FUZZ=ON)
    if ((fuzzers)); then
        for source in "$root"/Tests/Fuzz/*Fuzz.cpp; do
            targets+=(--target "$(basename "$source" .cpp)")
        done
    fi
elif ((fuzzers)); then
    echo "The fuzz targets need clang (scripts/install-deps.sh installs it)." >&2
    exit 1
fi
exec "$root/scripts/build.sh" build-asan "${options[@]}" "${targets[@]}"
