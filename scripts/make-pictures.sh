#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Draws the conversion window's pictures with ImageMagick into ui/pictures/.
# The PNGs are kept in the repository; run this only to redraw them.
# Each picture comes at twice the size too (NAME@2x.png), for scaled screens.
set -euo pipefail
source "$(dirname "$0")/draw-scaled.sh"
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
badge FLAC '#c07a20'
badge OPUS '#2a8a8a'

# Buttons.
convert -size 90x17 xc:none -fill '#5a6a98' -draw 'roundrectangle 0,0 89,16 4,4' \
  -fill white -font "$FONTR" -pointsize 10 -gravity center -annotate +0+0 'Background' BTNBG.png
convert -size 59x16 xc:none -fill '#b04040' -draw 'roundrectangle 0,0 58,15 4,4' \
  -fill white -font "$FONTR" -pointsize 10 -gravity center -annotate +0+0 'Abort' BTNABORT.png

# ---- Main window ----------------------------------------------------------------
# One palette for every picture: navy #3a4a78, slate #5a6a98, panel header
# #9dafec (157,175,236), light #f4f6fb, border #aab3c8, accent orange #ff8000.
NAVY='#3a4a78'; SLATE='#5a6a98'; HEAD='#9dafec'; LIGHT='#f4f6fb'; EDGE='#aab3c8'; HOT='#ff8000'

# Background of the client area (360 x 535): banner, button row, the frame of the
# white list panel at (7, 95) 346 x 415, and the footer of the notice label.
WAVES=""
for y in 22 32 42; do
  pts=""
  for x in $(seq 150 4 360); do
    v=$(python3 -c "import math;print(round($y+5*math.sin(($x+$y*3)/14.0),1))")
    pts="$pts $x,$v"
  done
  WAVES="$WAVES -draw \"polyline$pts\""
done
eval convert -size 360x535 gradient:"'#e8ecf7'"-"'#c6cfe8'" \
  -fill "'$NAVY'" -draw "'rectangle 0,0 359,66'" \
  -fill none -stroke "'#6f80b4'" -strokewidth 1.5 $WAVES -stroke none \
  -fill "'$SLATE'" -draw "'rectangle 0,64 359,66'" \
  -fill white -font "$FONT" -pointsize 19 -annotate +14+33 "'Wavemill'" \
  -fill "'$HEAD'" -font "$FONT" -pointsize 19 -annotate +120+33 "'2003'" \
  -fill "'#c9d2ee'" -font "$FONTR" -pointsize 9 -annotate +15+50 "'audio file converter'" \
  -fill "'$SLATE'" -font "$FONT" -pointsize 9 -annotate +12+89 "'My music'" \
  -fill "'$EDGE'" -draw "'rectangle 6,94 353,510'" -fill white -draw "'rectangle 7,95 352,509'" \
  CCBG.png

# Buttons of the row above the list: a tab 17 high at the bottom of the picture, so
# that pictures placed at different heights end on the same line.
tab() { # name width height text colour-of-text border fill icon-draw
  local name=$1 w=$2 h=$3 text=$4 fg=$5 edge=$6 fill=$7 icon=$8
  local top=$((h - 17))
  convert -size ${w}x${h} xc:none \
    -fill "$fill" -stroke "$edge" -draw "roundrectangle 0,$top $((w-1)),$((h+4)) 4,4" -stroke none \
    -fill "$fg" -stroke none -draw "translate 4,$((top+2)) $icon" \
    -fill "$fg" -font "$FONT" -pointsize 9 -annotate +19+$((top+12)) "$text" \
    "$name.png"
}
ADDICON="rectangle 5,2 7,12 rectangle 1,6 11,8"
CDICON="circle 6,6 6,0 fill $LIGHT circle 6,6 6,4"
RMVICON="rectangle 1,6 11,8"
PLAYICON="polygon 2,1 11,6 2,12"
tab BTNADD      64 21 'Add File' "$NAVY" "$EDGE" "$LIGHT" "$ADDICON"
tab BTNADDHOT   64 21 'Add File' "$HOT"  "$HOT"  white    "$ADDICON"
tab BTNADDCD    64 17 'Add CD'   "$NAVY" "$EDGE" "$LIGHT" "$CDICON"
tab BTNADDCDHOT 64 17 'Add CD'   "$HOT"  "$HOT"  white    "${CDICON//$LIGHT/white}"
tab BTNRMV      64 18 'Remove'   "$NAVY" "$EDGE" "$LIGHT" "$RMVICON"
tab BTNRMVHOT   64 18 'Remove'   "$HOT"  "$HOT"  white    "$RMVICON"
tab BTNPLAY     54 19 'Play'     "$NAVY" "$EDGE" "$LIGHT" "$PLAYICON"
tab BTNPLAYHOT  54 19 'Play'     "$HOT"  "$HOT"  white    "$PLAYICON"

# Convert button (88 x 34): resting, hover, and the lighter first look.
convbtn() { # name top bottom
  convert -size 88x34 gradient:"$2"-"$3" \
    \( -size 88x34 xc:black -fill white -draw 'roundrectangle 0,0 87,33 7,7' \) \
    -alpha off -compose CopyOpacity -composite -compose Over \
    -fill white -font "$FONT" -pointsize 12 -annotate +9+22 'Convert' \
    -fill white -draw 'polygon 68,11 78,17 68,23' "$1.png"
}
convbtn BTNSTD '#5a6a98' '#3a4a78'
convbtn BTNHOT '#ffa040' '#e06a00'
convbtn BTNSTART '#8e9cc8' '#6a79aa'

# Strip under the list that holds the format buttons; the buttons take its
# whole width left of the convert button, so it carries no caption.
convert -size 346x46 gradient:white-'#eef1f8' -fill '#d5dbea' -draw 'rectangle 0,0 345,0' PANELBTN.png

# Arrows of the fold-out panel headers (19 x 17) on the header colour.
convert -size 19x17 xc:"$HEAD" -fill white \
  -draw 'polygon 5,8 9,4 13,8 13,10 9,6 5,10' -draw 'polygon 5,13 9,9 13,13 13,15 9,11 5,15' BLUEUP.png
convert -size 19x17 xc:"$HEAD" -fill white \
  -draw 'polygon 5,2 9,6 13,2 13,4 9,8 5,4' -draw 'polygon 5,7 9,11 13,7 13,9 9,13 5,9' BLUEDOWN.png

# Small list pictures (16 x 16): a note on the format's colour, a CD track, a CD drive.
note() { # name colour
  convert -size 16x16 xc:none -fill "$2" -draw 'roundrectangle 0,0 15,15 3,3' \
    -fill white -draw 'ellipse 6,11 2.6,2 0,360' -draw 'rectangle 7,3 8,11' \
    -draw 'polygon 8,3 12,5 12,7 8,5' "$1.png"
}
note LISTWAV '#3f7fbf'
note LISTMP3 '#c0504d'
note LISTWMA '#6f8f3a'
note LISTOGG '#8a5aa8'
note LISTFLAC '#c07a20'
note LISTOPUS '#2a8a8a'
note LISTM4A '#b0508a'
note LISTAIFF '#5a6a98'
convert -size 16x16 xc:none -fill '#c8cfdf' -stroke "$SLATE" -draw 'circle 7.5,7.5 7.5,0.5' \
  -stroke none -fill '#e9edf7' -draw 'circle 7.5,7.5 7.5,3' -fill white -draw 'circle 7.5,7.5 7.5,6' \
  -fill "$NAVY" -draw 'ellipse 12,12 2,1.6 0,360' -draw 'rectangle 13,6 14,12' LISTCDTRACK.png
convert -size 16x16 xc:none -fill '#d5dbea' -stroke "$SLATE" -draw 'roundrectangle 0,4 15,13 2,2' \
  -stroke none -fill "$SLATE" -draw 'rectangle 3,8 11,9' -fill '#6f8f3a' -draw 'rectangle 12,10 13,11' LISTCDDRIVE.png

# Small pictures of the flat buttons, the notice label, the folder box and the about box.
convert -size 14x14 xc:none -stroke "$SLATE" -strokewidth 2 -draw 'line 3,3 10,10' -draw 'line 10,3 3,10' ICONCLEAR.png
convert -size 14x14 xc:none -stroke '#4f8a3a' -strokewidth 2 -fill none -draw 'polyline 2,7 5,10 11,3' ICONAPPLY.png
convert -size 12x12 xc:none -fill "$SLATE" -draw 'circle 5.5,5.5 5.5,0' \
  -stroke white -fill none -draw 'polyline 2,6 4,4 6,7 8,4 10,6' ICONNOTICE.png
convert -size 16x16 xc:none -fill '#f0c75e' -stroke '#b38a2e' -draw 'polygon 1,3 6,3 7,5 14,5 14,13 1,13' FOLDER.png
convert -size 16x16 xc:none -fill "$SLATE" -draw 'circle 7.5,7.5 7.5,0.5' \
  -fill white -font "$FONT" -pointsize 10 -gravity center -annotate +0+0 '?' ICONSUPPORT.png
convert -size 16x16 xc:none -fill "$SLATE" -draw 'circle 7.5,7.5 7.5,0.5' \
  -stroke white -strokewidth 1.6 -draw 'line 5,5 10,10' -draw 'line 10,5 5,10' ICONCLOSE.png

eval convert -size 112x143 gradient:"'$SLATE'"-"'$NAVY'" \
  -fill none -stroke "'#7f90c4'" -strokewidth 2 \
  $(for y in 40 55 70; do
      pts=""; for x in $(seq 0 4 112); do
        pts="$pts $x,$(python3 -c "import math;print(round($y+7*math.sin(($x+$y)/11.0),1))")"
      done; printf -- '-draw "polyline%s" ' "$pts"
    done) \
  -stroke none -fill white -font "$FONT" -pointsize 16 -annotate +10+110 "'Wavemill'" \
  -fill "'$HEAD'" -pointsize 16 -annotate +10+128 "'2003'" ABOUTPIC.png

# Program icon (48 x 48) for the window and the desktop entry.
convert -size 48x48 xc:none -fill "$NAVY" -draw 'roundrectangle 0,0 47,47 9,9' \
  -fill none -stroke "$HEAD" -strokewidth 3 -draw 'polyline 6,26 12,16 18,32 24,12 30,34 36,18 42,26' WAVEMILL.png

# Waiting picture of the CDDB lookup (245 x 124): a globe and the words.
convert -size 245x124 xc:'#f4f6fb' -stroke "$EDGE" -fill none -draw 'rectangle 0,0 244,123' \
  -stroke "$SLATE" -strokewidth 2 -fill '#dfe6f7' -draw 'circle 50,62 50,26' -strokewidth 1.2 \
  -draw 'ellipse 50,62 16,36 0,360' -draw 'line 14,62 86,62' -draw 'ellipse 50,62 36,12 180,360' \
  -draw 'line 50,26 50,98' -stroke none \
  -fill "$NAVY" -font "$FONT" -pointsize 13 -annotate +100+38 'Retrieving' \
  -font "$FONTR" -pointsize 10 -annotate +100+56 'Sound Track Info' -annotate +100+70 'from CDDB Online...' \
  -fill "$HOT" -font "$FONT" -pointsize 10 -annotate +100+94 'Please Wait...' RETRIEVE.png
