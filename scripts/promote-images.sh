#!/usr/bin/env bash
# Makes actual images of image tests the expected ones, once a person has looked at each:
#   scripts/promote-images.sh [--build <folder>] [<test folder>/<name> ...]
# A failing comparison leaves <build>/TestImages/Actual/<test folder>/<name>.png (with a difference
# image beside it under Difference/); promoting copies it to Tests/<test folder>/Expected/<name>.png.
# Without names every actual image of the last run is promoted.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
if [[ ${1:-} == --build ]]; then
    build=$(cd "$2" && pwd)
    shift 2
fi
actual="$build/TestImages/Actual"

names=("$@")
if [[ ${#names[@]} -eq 0 && -d $actual ]]; then
    while IFS= read -r file; do
        names+=("${file%.png}")
    done < <(cd "$actual" && find . -name '*.png' | sed 's|^\./||' | sort)
fi
if [[ ${#names[@]} -eq 0 ]]; then
    echo "No actual images under $actual: every image test matched." >&2
    exit 1
fi

status=0
for name in "${names[@]}"; do
    source="$actual/$name.png"
    if [[ ! -f $source ]]; then
        echo "No actual image $source" >&2
        status=1
        continue
    fi
    target="$root/Tests/$(dirname "$name")/Expected/$(basename "$name").png"
    mkdir -p "$(dirname "$target")"
    cp "$source" "$target"
    rm -f "$source" "$build/TestImages/Difference/$name.png"
    echo "promoted ${target#"$root"/}"
done
exit $status
