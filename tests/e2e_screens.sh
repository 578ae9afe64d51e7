#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The windows on a real X display (Xvfb) at the font sizes and scales that Linux
# desktops use: Qt's default font, 120 dots an inch, DejaVu and Noto as every
# font, and screens scaled by 2 and 1.5. screen_check takes the screenshots and
# checks their pixels: no text cut at a control's edge, format buttons clear of
# each other, pictures drawn at the screen's scale; on a screen smaller than
# the window at scale 2, its menu bar stays on the screen. Then SIGTERM ends the
# program. $1: the wavemill program. WAVEMILL_SHOTS=folder keeps the screenshots.
set -euo pipefail
exe=$(readlink -f "$1")
check=$(dirname "$exe")/screen_check
for tool in Xvfb xdotool; do
  command -v $tool >/dev/null || { echo "SKIP: $tool missing"; exit 0; }
done
source "$(dirname "$0")/lib_e2e.sh"
# Screen 1 is smaller than the window at scale 2.
start_display 1600x1400x24 -screen 1 1280x1024x24
shots=${WAVEMILL_SHOTS:-$E2E_HOME/shots}

# A fontconfig setup that puts `family` before every font a program asks for.
only_font() { # name family
  cat > "$E2E_HOME/$1.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <match target="pattern"><edit name="family" mode="prepend" binding="strong"><string>$2</string></edit></match>
</fontconfig>
CONF
  echo "$E2E_HOME/$1.conf"
}
dejavu=$(only_font dejavu "DejaVu Sans")
noto=$(only_font noto "Noto Sans")

fail=0
run() { # name environment...
  local name=$1; shift
  env "$@" "$check" "$shots" "$name" || fail=1
}
run default
run dpi120 QT_FONT_DPI=120
run dejavu FONTCONFIG_FILE="$dejavu"
run noto FONTCONFIG_FILE="$noto"
run noto-dpi120 FONTCONFIG_FILE="$noto" QT_FONT_DPI=120
run scale2 QT_SCALE_FACTOR=2
run scale1.5 QT_SCALE_FACTOR=1.5
run small-scale2 DISPLAY="$DISPLAY.1" QT_SCALE_FACTOR=2

# SIGTERM ends the program (the sound output must not swallow it).
"$exe" &
pid=$!
wait_window "^Wavemill 2003$" 30 >/dev/null
kill -TERM $pid
for _ in $(seq 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
if kill -0 $pid 2>/dev/null; then
  echo "FAIL: SIGTERM did not end the program"; kill -KILL $pid; fail=1
fi
wait $pid 2>/dev/null || true

[ $fail -eq 0 ] && echo "PASS: screenshots in $shots"
exit $fail
