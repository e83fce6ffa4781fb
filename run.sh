#!/usr/bin/env bash
# Installs what is missing, builds, and plays the demo (under Xvfb when there is no display).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$root"
# ccache keys on paths relative to the tree, so a fresh clone elsewhere reuses the cache, and on
# the compiler's own list of included files rather than on a second preprocessor run (with which a
# cold build of the engine on two cores took 229 and 251 s against 222 s).
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1
ZORVA_WITH_FUZZ=0 scripts/install-deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
player="$root/build/Demos/Skarnoth/Skarnoth"
if [[ ! -x "$player" ]]; then
    echo "The Skarnoth player is not built yet." >&2
    exit 1
fi
export MESA_SHADER_CACHE_DIR="$root/build/mesa-shader-cache"
source "$root/scripts/player-environment.sh"
cd "$(dirname "$player")"
exec "$root/scripts/with-display.sh" "$player" "$@"
