#!/usr/bin/env bash
# Draws the conversion window's pictures with ImageMagick into ui/pictures/.
# The PNGs are kept in the repository; run this only to redraw them.
set -euo pipefail
cd "$(dirname "$0")/../ui/pictures"
FONT=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
FONTR=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf

# Background: a soft blue-grey panel with the two gauge captions.
convert -size 331x223 gradient:'#f4f6fb'-'#d5dbea' \
  -fill '#ffffff' -stroke '#aab3c8' -draw 'roundrectangle 8,8 322,214 10,10' \
  -stroke none -fill '#3a4a78' -font "$FONT" -pointsize 15 -annotate +24+36 'Wavemill 2003' \
  -fill '#7a86a8' -font "$FONTR" -pointsize 10 -annotate +160+36 'converting' \
  -fill '#e9edf7' -draw 'rectangle 20,104 311,150' -draw 'rectangle 20,160 311,206' \
  -fill '#5a6a98' -font "$FONTR" -pointsize 9 -annotate +240+158 'whole batch' \
  -annotate +240+102 'current file' \
  CONVERTBG.png

# Target format badges, 59 x 35.
badge() { # name colour
  convert -size 59x35 xc:none -fill "$2" -draw 'roundrectangle 0,0 58,34 6,6' \
    -fill white -font "$FONT" -pointsize 15 -gravity center -annotate +0+0 "$1" "$1.png"
}
badge WAV '#3f7fbf'
badge MP3 '#c0504d'
badge WMA '#6f8f3a'
badge OGG '#8a5aa8'

# Buttons.
convert -size 90x17 xc:none -fill '#5a6a98' -draw 'roundrectangle 0,0 89,16 4,4' \
  -fill white -font "$FONTR" -pointsize 10 -gravity center -annotate +0+0 'Background' BTNBG.png
convert -size 59x16 xc:none -fill '#b04040' -draw 'roundrectangle 0,0 58,15 4,4' \
  -fill white -font "$FONTR" -pointsize 10 -gravity center -annotate +0+0 'Abort' BTNABORT.png
