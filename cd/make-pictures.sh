#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Draws the pick-a-CD dialog's pictures with ImageMagick into cd/pictures/.
# The PNGs are kept in the repository; run this only to redraw them.
# Each picture comes at twice the size too (NAME@2x.png), for scaled screens.
set -euo pipefail
source "$(dirname "$0")/../scripts/draw-scaled.sh"
cd "$(dirname "$0")/pictures"

# A CD drive: a grey front with its tray slot and a green light.
convert -size 16x16 xc:none -fill '#d8d8d0' -stroke '#606060' -draw 'rectangle 0,4 15,12' \
  -stroke none -fill '#404040' -draw 'rectangle 2,7 10,8' \
  -fill '#30b030' -draw 'rectangle 12,10 13,10' CDDRIVE.png
# The red tick of "Choose" and the red cross of "Cancel".
convert -size 16x16 xc:none -stroke '#d02020' -strokewidth 2.5 -fill none \
  -draw 'polyline 2,8 6,12 14,3' TICK.png
convert -size 16x16 xc:none -stroke '#d02020' -strokewidth 2.5 \
  -draw 'line 3,3 12,12' -draw 'line 12,3 3,12' CROSS.png
