#!/usr/bin/env bash
# Plays the lit room fixture (GIRoom: a room of 12 triangles of boxes lit by one spot) through the
# scene runner at 960x540 and 1920x1080 with a ray-traced GI node in sampling modes 2 and 4, and
# without one (the baseline). Prints, per run, the mean frame time (update and render, on the
# processor and on the GL timer), dispatches, draws and barriers, the probe rays a frame (64 per
# spawn tile) and their rate over the GI's pre-draw, then the GI's passes by kernel (the scene
# runner's --stages) with their mean time, as a multiple of the bare full-screen pass measured in
# the same run, and their dispatches. The first frames, which compile the programs, are left out.
#   Bench/RaytracedGIFrames.sh [<frames>]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
fixture="$root/Tests/SceneRunner/Data/GIRoom.zorva"
last=${1:-12}
warm=4
export MESA_SHADER_CACHE_DIR="$build/mesa-shader-cache" LP_NUM_THREADS=${LP_NUM_THREADS:-8}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The room's path tracer stays unconnected; a GI node joins the root.
node='"Nodes": { "90": { "m_name": "Raytraced GI", "m_layerId": "0", "m_nodeTypeId": "18034211465886856917", "m_ranges": { "0": { "m_start": "0", "m_end": "100" } }, "m_nodeRef": [ "0" ], "m_nodeProperties": { "m_samplingMode": { "m_data": "MODE", "m_flags": "0" } } },'
# run <name> <size> <sampling mode, or - for none>
run() {
    if [ "$3" = - ]; then
        cp "$fixture" "$work/project.zorva"
    else
        sed -e "s/\"Nodes\": {/${node//MODE/$3}/" "$fixture" > "$work/project.zorva"
    fi
    "$root/scripts/with-display.sh" "${SCENE_RUNNER:-$build/Tests/SceneRunner/SceneRunner}" "$work/project.zorva" --size "$2" \
        --frames "$last" --output "$work" --timings "$work/timings.csv" --stages "$work/stages.csv"
    local width=${2%x*} height=${2#*x} spacing=0
    case "$3" in 2) spacing=16 ;; 4) spacing=32 ;; esac
    local rays=0
    [ "$spacing" != 0 ] && rays=$(( 64 * ((width + spacing - 1) / spacing) * ((height + spacing - 1) / spacing) ))
    awk -F, -v name="$1" -v size="$2" -v warm="$warm" 'NR > 1 && $1 > warm {
            n++; cpu += $2; gpu += $3; dispatches += $4; draws += $5; barriers += $6 }
        END { printf "%-9s %-9s %8.1f ms (GL timer %.1f) %6.1f dispatches %5.1f draws %5.1f barriers\n", size, name,
                     cpu / n, gpu / n, dispatches / n, draws / n, barriers / n }' "$work/timings.csv"
    awk -F, -v warm="$warm" -v rays="$rays" 'NR > 1 && $1 > warm && $2 ~ /Lighting::RaytracedGI\// {
            split($2, path, "Lighting::RaytracedGI/"); frames[$1] = 1; ms[path[2]] += $3; count[path[2]] += $5
            barrier[path[2]] += $7 }
        NR > 1 && $1 > warm && $2 ~ /Lighting::RaytracedGI$/ { gi += $3 }
        NR > 1 && $1 > warm && $2 == "render/fill/predraw/lighting" { predraw += $3 }
        NR > 1 && $1 > warm && $2 == "render/fill/predraw/lighting/acceleration structure" { build += $3 }
        NR > 1 && $1 > warm && $2 == "render/fill/sky/deferred/lighting" { sky += $3 }
        NR > 1 && $1 > warm && $2 == "update/UpdateRadiance" { ageing += $3 }
        $2 == "bare" && $1 > warm { bare += $3; bares++ }
        END { n = length(frames); if (n == 0) exit;
              b = bare / bares
              for (k in ms) printf "    %-40s %8.2f ms %6.1fx bare %5.1f dispatches %5.1f barriers\n", k, ms[k] / n,
                                   ms[k] / n / b, count[k] / n, barrier[k] / n;
              printf "    %-40s %8.2f ms\n", "(bare full-screen pass)", b
              printf "    %-40s %8.2f ms, of it the brickmap build %.2f ms\n", "(pre-draw: lighting)", predraw / n, build / n
              printf "    %-40s %8.2f ms\n", "(sky: deferred lighting)", sky / n
              printf "    %-40s %8.2f ms\n", "(update: UpdateRadiance)", ageing / n
              if (gi > 0) printf "    %-40s %8.2f ms, %d probe rays, %.0f k probe rays/s\n", "(GI, all phases)", gi / n,
                                 rays, rays / (gi / n) }' "$work/stages.csv" |
        sort -k2 -nr
}

echo "load: $(uptime | sed 's/.*load average: //')"
for size in 960x540 1920x1080; do
    run "baseline" "$size" -
    run "mode 2" "$size" 2
    run "mode 4" "$size" 4
done
echo "load: $(uptime | sed 's/.*load average: //')"
