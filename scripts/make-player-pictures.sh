#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Draws the player strip's pictures with ImageMagick into ui/player/.
# The PNGs are kept in the repository; run this only to redraw them.
# Each picture comes at twice the size too (NAME@2x.png), for scaled screens.
set -euo pipefail
source "$(dirname "$0")/draw-scaled.sh"
cd "$(dirname "$0")/../ui/player"

# 14 x 14 round buttons; the resting picture (…HOT) is the calm blue one, the
# plain name the lit one shown under the pointer.
button() { # name glyph-draw-commands
  local name=$1 glyph=$2
  convert -size 14x14 xc:none -fill '#5974dd' -draw 'circle 6.5,6.5 6.5,0.5' \
    -fill white -draw "$glyph" "${name}HOT.png"
  convert -size 14x14 xc:none -fill '#ff8000' -draw 'circle 6.5,6.5 6.5,0.5' \
    -fill white -draw "$glyph" "${name}.png"
}
button PPREV 'polygon 3,7 7,4 7,10 polygon 7,7 11,4 11,10'
button PPLAY 'polygon 5,3.5 11,7 5,10.5'
button PPAUSE 'rectangle 4,4 5.5,10 rectangle 8,4 9.5,10'
button PSTOP 'rectangle 4,4 9.5,9.5'
button PNEXT 'polygon 3,4 7,7 3,10 polygon 7,4 11,7 7,10'

# Title background, slider ruler and thumb.
convert -size 124x10 xc:'#eef1fb' -fill none -stroke '#c5cdea' -draw 'rectangle 0,0 123,9' PTITLEBG.png
convert -size 200x6 xc:'#dfe5f7' -fill '#9fb0e8' -draw 'rectangle 0,2 199,3' PRULER.png
convert -size 12x14 xc:none -fill '#5974dd' -draw 'roundrectangle 1,1 10,12 3,3' \
  -fill '#b9c6f2' -draw 'rectangle 5,4 6,9' PTHUMB.png
