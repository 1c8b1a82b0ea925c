#!/bin/sh
# Runs one test executable (and its test listing) on a private X server with Mesa's software
# OpenGL, for interface tests that hold OpenGL views: under Qt's offscreen platform those views
# get no GL context and draw nothing. The shared interface-test main() reads KOVA_TEST_DISPLAY.
export KOVA_TEST_DISPLAY=xvfb
export LIBGL_ALWAYS_SOFTWARE=1
export QT_QPA_PLATFORM=xcb
# Tests run in parallel: each search for a free display starts at its own random number, so two
# servers starting at once rarely race for the same one.
start=$(( $(od -An -N2 -tu2 /dev/urandom) % 3000 + 100 ))
exec xvfb-run -a -n "$start" -s "-screen 0 1920x1200x24 -nolisten tcp" "$@"
