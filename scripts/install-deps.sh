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
  gnome-keyring dbus at-spi2-core locales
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

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The tests read and write numbers and names where the locale writes a decimal comma and where
# it cases the letter i apart (German, Turkish): the machine has both locales made.
locales=(de_DE tr_TR)
ungenerated=()
for l in "${locales[@]}"; do
  if ! locale -a 2>/dev/null | grep -qx "$l.utf8"; then ungenerated+=("$l"); fi
done
if [ ${#ungenerated[@]} -ne 0 ]; then
  echo "Making the locales: ${ungenerated[*]}"
  for l in "${ungenerated[@]}"; do
    if grep -q "^# *$l.UTF-8 UTF-8" /etc/locale.gen; then
      $SUDO sed -i "s/^# *\($l.UTF-8 UTF-8\)/\1/" /etc/locale.gen
    elif ! grep -q "^$l.UTF-8 UTF-8" /etc/locale.gen; then
      echo "$l.UTF-8 UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
    fi
  done
  $SUDO locale-gen --keep-existing >/dev/null
fi
