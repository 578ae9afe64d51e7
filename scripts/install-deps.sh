#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that the build and the program need, and with
# an argument those of the tests, benchmarks, fuzzing or the Debian package.
# Idempotent: does nothing when everything is already there.
set -euo pipefail

# What building and running the program need: `make run`, `make install`.
PACKAGES=(
  build-essential cmake pkg-config
  qt6-base-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libmp3lame-dev libvorbis-dev libogg-dev libflac-dev
  libcdio-dev libcdio-paranoia-dev
  libcurl4-openssl-dev libsdl2-dev libdiscid-dev libuchardet-dev
)
# The Debian package's tools and checker: `make deb`, and the install test.
DEB=(dpkg-dev file lintian)
for set in "$@"; do
  case $set in
    # `make test`: the test framework, independent tools, a display, fonts, the
    # checkers of the installed desktop entries, metadata and manual page, the
    # accessibility bus and its reader, a GTK desktop's file chooser and a
    # notification service on a private session bus
    test) PACKAGES+=(libgtest-dev
            ffmpeg lame vorbis-tools xvfb xauth xdotool x11-utils imagemagick fonts-dejavu-core
            fonts-noto-core python3 python3-numpy python3-mutagen zlib1g-dev flac opus-tools
            desktop-file-utils xdg-utils appstream man-db at-spi2-core python3-pyatspi dbus-daemon dbus-bin
            qt6-gtk-platformtheme python3-dbus python3-gi "${DEB[@]}") ;;
    # `make bench`, beside the test set: TagLib is the peer of the probe
    # benchmark; flac and opusenc those of the FLAC and Opus outputs
    bench) PACKAGES+=(bc libtag1-dev flac opus-tools) ;;
    # `make fuzz`: clang with libFuzzer
    fuzz) PACKAGES+=(clang libclang-rt-dev) ;;
    deb) PACKAGES+=("${DEB[@]}") ;;
    *) echo "$0: unknown set $set (test, bench, fuzz, deb)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "$0: installing packages needs root, and sudo is not installed; as root run:" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
  fi
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
