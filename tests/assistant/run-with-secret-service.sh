#!/bin/sh
# Runs a test program against a private Secret Service: its own D-Bus session bus and a
# gnome-keyring-daemon whose keyrings live in a temporary folder, so the developer's own
# keyring is never read or written. Exits 77 (skipped) when the tools are missing.
set -eu
command -v dbus-run-session >/dev/null 2>&1 || exit 77
command -v gnome-keyring-daemon >/dev/null 2>&1 || exit 77

home=$(mktemp -d "${TMPDIR:-/tmp}/kova-keyring-XXXXXX")
trap 'rm -rf "$home"' EXIT INT TERM
mkdir -p "$home/data" "$home/config" "$home/runtime"
chmod 700 "$home/runtime"

HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" \
  dbus-run-session -- sh -c '
    printf "test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 77
    KOVA_PRIVATE_SECRET_SERVICE=1 exec "$@"
  ' sh "$@"
