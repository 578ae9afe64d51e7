#!/usr/bin/env bash
# Installs the Debian packages that the build, the program and the tests need.
# Idempotent: does nothing when everything is already there.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake pkg-config
  qt6-base-dev libqt6svg6
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libmp3lame-dev libvorbis-dev libogg-dev
  libcdio-dev libcdio-paranoia-dev
  libcurl4-openssl-dev libsdl2-dev
  libgtest-dev
  # tests: independent tools, a display, fonts
  ffmpeg lame vorbis-tools xvfb xauth xdotool x11-utils imagemagick fonts-dejavu-core fonts-noto-core
  libdiscid-dev python3
  # install test: checkers of the installed desktop entry, metadata and manual page
  desktop-file-utils appstream man-db
  # benchmarks (TagLib is the peer of the probe benchmark only; flac and
  # opusenc are the peers of the FLAC and Opus outputs)
  bc libtag1-dev flac opus-tools
)
# `install-deps.sh fuzz`: clang with libFuzzer, needed by `make fuzz` alone.
if [ "${1:-}" = fuzz ]; then PACKAGES+=(clang libclang-rt-dev); fi
# `install-deps.sh deb`: the Debian package's checkers, needed by `make deb` alone.
if [ "${1:-}" = deb ]; then PACKAGES+=(dpkg-dev file lintian); fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
