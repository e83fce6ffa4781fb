#!/usr/bin/env bash
# The demo's frame times through the scene runner. Each scene is played from a playback start
# moved 10 frames before its start frame (as the demo-frame tests do), and the 20 frames from the
# start frame on are measured at each size; an empty project is measured beside them. Prints
#  - the table by scene: mean frame time (frames per second), dispatches and draws per frame;
#  - per scene and size, every pass of the frame (the scene runner's --stages paths) with its mean
#    time on the clock and in processor time, each as a multiple of a bare full-screen pass measured
#    in the same run (the median of one per frame), and its dispatches and draws.
# A frame's time is the player's work only: the runner's read-back and PNG write of the last frame
# is its own row ("render/write frame") and counted in neither "render" nor the frame.
# The clock's times follow the machine's load; processor time (all threads of the runner, the
# driver's included) hardly does, and divided by the driver's thread count it is close to what the
# clock shows on a quiet machine. Every pass is drained before and after it, which costs a little.
#   Bench/SceneFrames.sh [--sizes 960x540,1920x1080] [--scenes monoliths,tide,foundry,ascent,empty]
#                        [--frames 20] [--project <file>] [--all-passes]
# The scene "particles" (not in the default list) is Bench/ParticleFrames.zorva: a sphere emitter
# that keeps 100'000 particles alive, drawn as additive points, measured once they all live.
# --all-passes lists passes below a tenth of the bare pass too.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
project="$build/Demos/Skarnoth/Skarnoth.zorva"
empty="$root/Tests/SceneRunner/Data/Empty.zorva"
particles="$root/Bench/ParticleFrames.zorva"
sizes=960x540,1920x1080
scenes=monoliths,tide,foundry,ascent,empty
frames=20
floor=0.1
while [ $# -gt 0 ]; do
    case $1 in
    --sizes) sizes=$2; shift 2 ;;
    --scenes) scenes=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --project) project=$2; shift 2 ;;
    --all-passes) floor=0; shift ;;
    *) sed -n '2,/^set /p' "$0" | sed '$d' >&2; exit 2 ;;
    esac
done
runUp=10
export MESA_SHADER_CACHE_DIR="$build/mesa-shader-cache" LP_NUM_THREADS=${LP_NUM_THREADS:-8}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

startOf() {
    case $1 in
    monoliths) echo 300 ;; tide) echo 1300 ;; foundry) echo 2650 ;; ascent) echo 4400 ;; empty) echo 20 ;;
    particles) echo 60 ;;
    *) echo "SceneFrames.sh: no scene \`$1'" >&2; exit 2 ;;
    esac
}

# The project of a scene with its playback start moved, beside links to the demo's build-time assets.
prepare() {
    local scene=$1 start=$2 folder=$3
    mkdir -p "$folder"
    if [ "$scene" = empty ] || [ "$scene" = particles ]; then
        cp "${!scene}" "$folder/project.zorva"
        return
    fi
    sed "s/\"PlaybackInfo\": { \"m_start\": \"1\"/\"PlaybackInfo\": { \"m_start\": \"$((start - runUp))\"/" \
        "$project" >"$folder/project.zorva"
    grep -q "\"PlaybackInfo\": { \"m_start\": \"$((start - runUp))\"" "$folder/project.zorva" ||
        { echo "SceneFrames.sh: the demo's playback does not start at frame 1" >&2; exit 1; }
    for asset in "$(dirname "$project")"/*; do
        case $asset in *.zorva) ;; *) [ -f "$asset" ] && ln -sf "$asset" "$folder/" ;; esac
    done
}

median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load: $(uptime | sed 's/.*load average: //'), LP_NUM_THREADS=$LP_NUM_THREADS"
table="$work/table"
: >"$table"
IFS=, read -ra sceneList <<<"$scenes"
IFS=, read -ra sizeList <<<"$sizes"
for scene in "${sceneList[@]}"; do
    start=$(startOf "$scene")
    for size in "${sizeList[@]}"; do
        folder="$work/$scene-$size"
        prepare "$scene" "$start" "$folder"
        "$root/scripts/with-display.sh" "$build/Tests/SceneRunner/SceneRunner" "$folder/project.zorva" --size "$size" \
            --frames $((start + frames - 1)) --output "$folder" --stages "$folder/stages.csv"
        rows="$folder/timed.csv"
        awk -F, -v from="$start" 'NR > 1 && $1 >= from' "$folder/stages.csv" >"$rows"
        bare=$(awk -F, '$2 == "bare" { print $3 }' "$rows" | median)
        bareCpu=$(awk -F, '$2 == "bare" { print $4 }' "$rows" | median)
        awk -F, -v scene="$scene" -v start="$start" -v size="$size" '$2 == "frame" {
                n++; ms += $3; cpu += $4; dispatches += $5; draws += $6 }
            END { printf "%s,%s,%s,%.1f,%.1f,%.1f,%.1f\n", scene, start, size, ms / n, cpu / n, dispatches / n,
                         draws / n }' "$rows" >>"$table"
        echo
        echo "$scene ($start) at $size: bare pass $bare ms, processor $bareCpu ms (medians)"
        printf "  %-64s %9s %7s %9s %7s %6s %6s\n" pass ms "x bare" "cpu ms" "x bare" disp draws
        # A pass that runs several times a frame (a kernel dispatched per level) sums per frame.
        awk -F, -v bare="$bare" -v bareCpu="$bareCpu" -v floor="$floor" '{
                if (!($2 in ms)) order[++k] = $2
                if ($2 == "frame") n++
                ms[$2] += $3; cpu[$2] += $4; dispatches[$2] += $5; draws[$2] += $6 }
            END { for (i = 1; i <= k; i++) { p = order[i]; m = ms[p] / n; c = cpu[p] / n
                      if (m < floor * bare && c < floor * bareCpu && dispatches[p] == 0 && draws[p] == 0) continue
                      printf "  %-64s %9.2f %7.1f %9.2f %7.1f %6.1f %6.1f\n", p, m, m / bare, c, c / bareCpu,
                             dispatches[p] / n, draws[p] / n } }' "$rows"
    done
done

echo
echo "mean frame time over $frames frames (frames per second); processor time per frame; dispatches, draws"
printf "%-24s" "scene (start frame)"
for size in "${sizeList[@]}"; do printf " %-34s" "$size"; done
printf " %s\n" "dispatches, draws"
for scene in "${sceneList[@]}"; do
    start=$(startOf "$scene")
    printf "%-24s" "$scene ($start)"
    for size in "${sizeList[@]}"; do
        awk -F, -v scene="$scene" -v size="$size" '$1 == scene && $3 == size {
            printf " %7.1f ms (%5.1f fps) cpu %7.0f ms", $4, 1000 / $4, $5 }' "$table"
    done
    awk -F, -v scene="$scene" -v size="${sizeList[0]}" '$1 == scene && $3 == size { printf " %.0f, %.0f\n", $6, $7 }' \
        "$table"
done
echo "load: $(uptime | sed 's/.*load average: //')"
