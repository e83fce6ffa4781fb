#!/usr/bin/env bash
# Plays the procedural-mesh fixture (two meshes, each from its own SDF tree) through the scene
# runner at 960x540 and 1920x1080, with the meshes' grids at 64^3 and 128^3, cached and not, and
# once with the meshes unlinked from their fields (the baseline: the same scene without marching
# cubes). Prints, per run, the mean frame time (update and render), dispatches and draws; the
# generators' cost is a run's time less the baseline's. The first frames, which compile the
# programs, are left out of the figures.
#   Bench/ProceduralMeshFrames.sh [<frames>]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
fixture="$root/Tests/SceneRunner/Data/ProceduralMesh.zorva"
last=${1:-40}
warm=10
export MESA_SHADER_CACHE_DIR="$build/mesa-shader-cache" LP_NUM_THREADS=${LP_NUM_THREADS:-8}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run <name> <size> <sed expression>
run() {
    sed -e "$3" "$fixture" > "$work/project.zorva"
    "$root/scripts/with-display.sh" "$build/Tests/SceneRunner/SceneRunner" "$work/project.zorva" --size "$2" \
        --frames "$last" --output "$work" --timings "$work/timings.csv"
    awk -F, -v name="$1" -v size="$2" -v warm="$warm" 'NR > 1 && $1 > warm {
            n++; sum += $2; dispatches += $4; draws += $5 }
        END { printf "%-9s %-16s %7.2f ms %6.1f dispatches %5.1f draws\n", size, name, sum / n,
                     dispatches / n, draws / n }' "$work/timings.csv"
}

echo "load: $(uptime | sed 's/.*load average: //')"
for size in 960x540 1920x1080; do
    run "baseline" "$size" 's/"m_sdf": \[ "[0-9]*" \], //'
    for n in 64 128; do
        grid="s/\"x\": \"48\", \"y\": \"48\", \"z\": \"48\"/\"x\": \"$n\", \"y\": \"$n\", \"z\": \"$n\"/g"
        run "${n}^3" "$size" "$grid"
        run "${n}^3 cached" "$size" "$grid; s/\"m_gridResolution\"/\"m_cacheTriangles\": { \"m_data\": \"true\", \"m_flags\": \"0\" }, \"m_gridResolution\"/g"
    done
done
echo "load: $(uptime | sed 's/.*load average: //')"
