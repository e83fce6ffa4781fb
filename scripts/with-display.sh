#!/usr/bin/env bash
# Runs a command with an X display: the real one when there is one, else Xvfb at 1920x1080
# with Mesa's software OpenGL.
set -euo pipefail
if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
    exec "$@"
fi
export LIBGL_ALWAYS_SOFTWARE=1
exec xvfb-run -a -s "-screen 0 1920x1080x24" "$@"
