#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: packages already present are skipped, so a second run costs one dpkg query.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsqlite3-dev sqlite3
  libfftw3-dev libebur128-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libtag1-dev libstb-dev
  nlohmann-json3-dev libutf8proc-dev
  libasound2-dev libasound2-plugins
  libcurl4-openssl-dev libsecret-1-dev libssl-dev openssl
  gnome-keyring dbus at-spi2-core
  zlib1g-dev libicu-dev
  libsoundtouch-dev librubberband-dev
  qt6-base-dev qt6-svg-dev libgl-dev libglx-dev
  libqt6opengl6-dev qt6-qpa-plugins fonts-dejavu-core
  xvfb xauth libgl1-mesa-dri libxcb1-dev
)

# The fuzzers build with clang's libFuzzer; only the fuzzing script asks for them.
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
