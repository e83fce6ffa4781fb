#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the player need, only when some are missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache pkg-config lld
    libsdl2-dev libglew-dev libglm-dev libstb-dev libimgui-dev nlohmann-json3-dev libtinygltf-dev
    duktape-dev libsndfile1-dev libmpg123-dev fonts-open-sans
    libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth x11-utils libgl1-mesa-dri
)
if [[ "${ZORVA_WITH_FUZZ:-1}" == 1 ]]; then
    packages+=(clang libclang-rt-14-dev)
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The GUI font is Debian's, copied beside the other media, not committed.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
font=/usr/share/fonts/truetype/open-sans/OpenSans-Semibold.ttf
if [[ -f "$font" && ! -f "$root/Media/Fonts/OpenSans-Semibold.ttf" ]]; then
    mkdir -p "$root/Media/Fonts"
    cp "$font" "$root/Media/Fonts/"
fi
