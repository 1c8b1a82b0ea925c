#!/bin/sh
# Runs a test program the way a screen reader on Linux meets the application: on a private D-Bus
# session, whose accessibility bus (at-spi-bus-launcher and its registry) the session starts when
# the application's bridge first asks for it, and on a private X server, as Qt's bridge runs only
# on a real windowing platform. Nothing of the developer's own session or display is touched.
set -eu
command -v dbus-run-session >/dev/null 2>&1 || { echo "dbus-run-session is missing" >&2; exit 1; }
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "at-spi-bus-launcher is missing" >&2; exit 1; }

home=$(mktemp -d "${TMPDIR:-/tmp}/kova-a11y-XXXXXX")
trap 'rm -rf "$home"' EXIT
trap 'exit 143' HUP INT TERM
mkdir -p "$home/config" "$home/runtime"
chmod 700 "$home/runtime"

here=$(cd "$(dirname "$0")" && pwd)
HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" \
  dbus-run-session -- "$here/../../cmake/run-under-xvfb.sh" "$@"
