#!/bin/sh
# Runs a test program against a private Secret Service: its own D-Bus session bus and a
# gnome-keyring-daemon whose keyrings live in a temporary folder, so the developer's own
# keyring is never read or written. Exits 77 (skipped) when the tools are missing.
set -eu
command -v dbus-run-session >/dev/null 2>&1 || exit 77
command -v gnome-keyring-daemon >/dev/null 2>&1 || exit 77

home=$(mktemp -d "${TMPDIR:-/tmp}/kova-keyring-XXXXXX")
# The runtime folder holds the daemons' sockets, whose addresses take at most 107 bytes: it is made
# in /tmp, since a temporary folder's path may take more.
runtime=$(mktemp -d /tmp/kova-run-XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$home" "$runtime"' EXIT INT TERM
mkdir -p "$home/data" "$home/config"
chmod 700 "$runtime"

HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$runtime" \
  dbus-run-session -- sh -c '
    printf "test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 77
    KOVA_PRIVATE_SECRET_SERVICE=1 exec "$@"
  ' sh "$@"
