#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the program; says clearly when there is no display to show it on.
exe="$1"; shift
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset): Wavemill 2003 is a desktop program and needs one." >&2
  echo "The program is built at $exe; start it from a desktop session. Mode c converts without a display:" >&2
  echo "  $exe c   (the job list as in \`$exe --help\`)" >&2
  exit 1
fi
exec "$exe" "$@"
