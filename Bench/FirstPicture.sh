#!/usr/bin/env bash
# How long the demo player takes to show its first picture with a warm shader cache: the player
# (as the player tests drive it) is run to its first shown frame a few times and the seconds from
# its start to that frame are printed, on the clock and in processor time of all its threads and
# of its main thread (the clock follows the machine's load; the processor times hardly do).
# Each run is made twice in a row: with the process environment that ./run.sh gives the player
# ("run.sh") and without it ("plain"), so the two are compared in the same minutes.
#   Bench/FirstPicture.sh [<runs, default 3>]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
runs=${1:-3}
export MESA_SHADER_CACHE_DIR="$build/mesa-shader-cache" LP_NUM_THREADS=${LP_NUM_THREADS:-8}
# Escape is pressed at the first shown frame (the warm-up ignores it), so each run ends there.
escape=$(sed -n 's/.*kWarmUpFrameCount = \([0-9]*\);.*/\1/p' "$root/Demos/Skarnoth/SkarnothApplication.h")
play() {
    echo "load: $(uptime | sed 's/.*load average: //')"
    "$root/scripts/with-display.sh" "$build/Tests/Skarnoth/SkarnothGLTests" --run-player "$build/Demos/Skarnoth" \
        "$escape" 2>/dev/null | sed -n 's/.*\(first picture.*\)/run '"$1"': \1/p'
}
for run in $(seq "$runs"); do
    (source "$root/scripts/player-environment.sh" && play "$run (run.sh)")
    play "$run (plain)"
done
