#!/usr/bin/env bash
# Runs a command with an X display: the real one when there is one, else Xvfb at 1920x1080
# with Mesa's software OpenGL.
set -euo pipefail
if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
    exec "$@"
fi
export LIBGL_ALWAYS_SOFTWARE=1
# -noreset: by default the server resets whenever its last client leaves, and a test process that
# connects during the reset fails to open the display or dies of SIGPIPE (about 1 in 100 rapid
# connections on two cores), so GL tests failed at random under ctest -j.
exec xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$@"
