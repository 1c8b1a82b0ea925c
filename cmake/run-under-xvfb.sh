#!/bin/sh
# Runs one test executable (and its test listing) on a private X server with Mesa's software
# OpenGL, for interface tests that hold OpenGL views: under Qt's offscreen platform those views
# get no GL context and draw nothing. The shared interface-test main() reads KOVA_TEST_DISPLAY.
#
# Every interface test with OpenGL views starts a server of its own, so the start is kept short.
# The server goes without its GLX extension, whose software renderer takes most of its start-up,
# and Qt reaches Mesa's software OpenGL through EGL instead, drawing the same pictures. The
# server picks a free display itself (its lock files make that safe for servers starting at
# once) and reports it when it accepts connections; a few shell built-ins replace xvfb-run's
# helper processes.
export KOVA_TEST_DISPLAY=xvfb
export LIBGL_ALWAYS_SOFTWARE=1
export QT_QPA_PLATFORM=xcb
export QT_XCB_GL_INTEGRATION=xcb_egl

dir=$(mktemp -d "${TMPDIR:-/tmp}/kova-xvfb.XXXXXX") || exit 1
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$dir"' EXIT
trap 'exit 143' HUP INT TERM

# One MIT-MAGIC-COOKIE-1 entry for any host and display (an empty display number matches every
# one), in the authority file format: family, address, display number, protocol name, cookie.
export XAUTHORITY="$dir/auth"
printf '\377\377\000\000\000\000\000\022MIT-MAGIC-COOKIE-1\000\020' >"$XAUTHORITY"
head -c 16 /dev/urandom >>"$XAUTHORITY"

mkfifo "$dir/display"
# Without -noreset the server resets whenever its last client leaves, and a client that connects
# meanwhile (an application a test starts just after another has gone) is refused or dropped.
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -extension GLX -noreset -auth "$XAUTHORITY" \
  3>"$dir/display" >/dev/null 2>&1 &
server=$!
# The server writes its display number once it listens; nothing (end of file) when it failed.
read -r display <"$dir/display"
if [ -z "$display" ]; then
  echo "run-under-xvfb.sh: Xvfb did not start" >&2
  exit 1
fi
DISPLAY=":$display" "$@"
