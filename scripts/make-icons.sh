#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Draws the program's desktop icons into packaging/icons/: one shape, written
# as the scalable SVG and drawn with ImageMagick at 48 and 128 pixels (the
# window's own WAVEMILL.png is the same picture). The files are kept in the
# repository; run this only to redraw them.
set -euo pipefail
cd "$(dirname "$0")/../packaging/icons"
NAVY='#3a4a78'; HEAD='#9dafec'
# On a 48-unit square: corner radius, wave line and its width.
RADIUS=9
WAVE="6,26 12,16 18,32 24,12 30,34 36,18 42,26"
STROKE=3

cat > wavemill.svg <<SVG
<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">
  <rect x="0" y="0" width="48" height="48" rx="$RADIUS" ry="$RADIUS" fill="$NAVY"/>
  <polyline points="$WAVE" fill="none" stroke="$HEAD" stroke-width="$STROKE"
            stroke-linejoin="round" stroke-linecap="round"/>
</svg>
SVG

scaled() { # size numbers... -> each number times size/48
  local size=$1; shift
  python3 -c "import sys; s=$size/48; print(' '.join(','.join(f'{float(v)*s:g}' for v in p.split(',')) for p in sys.argv[1:]))" "$@"
}
for size in 48 128; do
  convert -size ${size}x${size} xc:none -fill "$NAVY" \
    -draw "roundrectangle 0,0 $((size - 1)),$((size - 1)) $(scaled $size $RADIUS),$(scaled $size $RADIUS)" \
    -fill none -stroke "$HEAD" -strokewidth "$(scaled $size $STROKE)" \
    -draw "stroke-linejoin round stroke-linecap round polyline $(scaled $size $WAVE)" \
    -depth 8 -define png:exclude-chunks=date,time wavemill-$size.png
done
