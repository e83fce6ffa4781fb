#!/usr/bin/env bash
# Plays a project through the scene runner at 960x540 and 1920x1080 and prints, per size, the mean
# and worst frame time and the mean time, dispatches and draws of each timed frame-fill stage. The
# first frames, which compile the programs, are left out of the figures.
#   Bench/SceneFrames.sh [<project> [<last frame>]]
# Defaults: the demo's project in build/, played to the end of its first scene (783).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
project=${1:-$build/Demos/Skarnoth/Skarnoth.zorva}
last=${2:-783}
warm=10
export MESA_SHADER_CACHE_DIR="$build/mesa-shader-cache" LP_NUM_THREADS=${LP_NUM_THREADS:-8}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for size in 960x540 1920x1080; do
    "$root/scripts/with-display.sh" "$build/Tests/SceneRunner/SceneRunner" "$project" --size "$size" \
        --frames "$last" --output "$work" --timings "$work/timings.csv" --stages "$work/stages.csv"
    awk -F, -v size="$size" -v warm="$warm" 'NR > 1 && $1 > warm {
            n++; sum += $2; if ($2 > worst) { worst = $2; at = $1 } }
        END { printf "%s: %d frames, mean %.1f ms (%.1f frames/s), worst %.1f ms at frame %d\n",
                     size, n, sum / n, 1000 * n / sum, worst, at }' "$work/timings.csv"
    awk -F, -v warm="$warm" 'NR > 1 && $1 > warm {
            if (!($2 in ms)) order[++k] = $2
            ms[$2] += $3; dispatches[$2] += $4; draws[$2] += $5; count[$2]++ }
        END { for (i = 1; i <= k; i++) { s = order[i]
                  printf "  %-8s %7.2f ms %6.1f dispatches %6.1f draws\n", s, ms[s] / count[s],
                         dispatches[s] / count[s], draws[s] / count[s] } }' "$work/stages.csv"
done
