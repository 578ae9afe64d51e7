# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the picture scripts. `convert` draws each picture at the scales in
# $SCALES (default "1 2"): NAME.png at 1, NAME@2x.png at 2 for scaled screens.
# The larger one is drawn, not enlarged: sizes and text offsets are multiplied,
# fonts get a matching density, and every -draw runs under a scaling transform
# (strokes included), so its edges stay sharp.
SCALES=${SCALES:-1 2}

convert_at() { # scale convert-arguments... output
  local s=$1 a; shift
  if [ "$s" = 1 ]; then command convert "$@"; return; fi
  local args=(-density $((72 * s))) off
  off=$(python3 -c "print(($s - 1) / 2)")  # pixel centres: 1x pixel c covers 2x pixels 2c, 2c+1
  while [ $# -gt 1 ]; do
    a=$1; shift
    case $a in
      -size) args+=(-size "$(awk -F x -v s="$s" '{ print $1 * s "x" $2 * s }' <<<"$1")"); shift ;;
      -annotate) args+=(-annotate "$(awk -F + -v s="$s" '{ print "+" $2 * s "+" $3 * s }' <<<"$1")"); shift ;;
      # A scaled polyline with mitred joins gets a stray chord from its last
      # point to its first; round joins draw it as at 1x.
      -draw) case $1 in
               *polyline*) args+=(-draw "affine $s,0,0,$s,$off,$off stroke-linejoin round $1") ;;
               *) args+=(-draw "affine $s,0,0,$s,$off,$off $1") ;;
             esac
             shift ;;
      *) args+=("$a") ;;
    esac
  done
  command convert "${args[@]}" "${1%.png}@${s}x.png"
}

convert() {
  local s
  for s in $SCALES; do convert_at "$s" "$@"; done
}
