#!/usr/bin/env bash
# Plays the path tracer's room fixture (GIRoom: a lit room, 12 triangles of boxes) through the
# scene runner at 960x540 and 1920x1080, with the path tracer node in sampling modes 2 and 3 and
# without it (the baseline). Prints, per run, the mean frame time (update and render), dispatches
# and draws, then the path tracer's passes by kernel (the scene runner's --stages) with their mean
# time on the clock and their dispatches. The first frames, which compile the programs, are left
# out of the figures.
#   Bench/PathtracerFrames.sh [<frames>]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
fixture="$root/Tests/SceneRunner/Data/GIRoom.zorva"
last=${1:-12}
warm=4
export MESA_SHADER_CACHE_DIR="$build/mesa-shader-cache" LP_NUM_THREADS=${LP_NUM_THREADS:-8}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

connect='s/"m_name": "Pathtracer",/"m_name": "Pathtracer", "m_nodeRef": [ "0" ],/'
# run <name> <size> <sed expression>
run() {
    sed -e "$3" "$fixture" > "$work/project.zorva"
    "$root/scripts/with-display.sh" "$build/Tests/SceneRunner/SceneRunner" "$work/project.zorva" --size "$2" \
        --frames "$last" --output "$work" --timings "$work/timings.csv" --stages "$work/stages.csv"
    awk -F, -v name="$1" -v size="$2" -v warm="$warm" 'NR > 1 && $1 > warm {
            n++; sum += $2; dispatches += $4; draws += $5 }
        END { printf "%-9s %-9s %8.1f ms %6.1f dispatches %5.1f draws\n", size, name, sum / n,
                     dispatches / n, draws / n }' "$work/timings.csv"
    awk -F, -v warm="$warm" 'NR > 1 && $1 > warm && $2 ~ /Lighting::Pathtracer\// {
            split($2, path, "Lighting::Pathtracer/"); frames[$1] = 1; ms[path[2]] += $3; count[path[2]] += $5 }
        $2 == "bare" && $1 > warm { bare += $3; bares++ }
        END { n = length(frames); if (n == 0) exit;
              for (k in ms) printf "    %-28s %8.2f ms %4.1f dispatches\n", k, ms[k] / n, count[k] / n;
              printf "    %-28s %8.2f ms\n", "(bare full-screen pass)", bare / bares }' "$work/stages.csv" |
        sort -k2 -nr
}

echo "load: $(uptime | sed 's/.*load average: //')"
for size in 960x540 1920x1080; do
    run "baseline" "$size" 's/^//'
    run "mode 2" "$size" "$connect"
    run "mode 3" "$size" "$connect; s/\"m_name\": \"Pathtracer\",/\"m_name\": \"Pathtracer\", \"m_nodeProperties\": { \"m_samplingMode\": { \"m_data\": \"3\", \"m_flags\": \"0\" } },/"
done
echo "load: $(uptime | sed 's/.*load average: //')"
