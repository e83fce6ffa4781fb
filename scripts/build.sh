#!/usr/bin/env bash
# Configures and builds one build folder: scripts/build.sh <folder> [cmake options...] [--target <name>...]
# Without --target it builds everything.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
folder=$1
shift
options=()
targets=()
while (($#)); do
    if [[ $1 == --target && $# -ge 2 ]]; then
        targets+=(--target "$2")
        shift 2
    else
        options+=("$1")
        shift
    fi
done
cmake -S "$root" -B "$root/$folder" -G Ninja "${options[@]}" >/dev/null
cmake --build "$root/$folder" --parallel "${ZORVA_JOBS:-$(nproc)}" "${targets[@]}"
