#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Two builds of the program side by side in one run: single conversions of a
# 3-minute source to every target, and a parallel batch of 8 files to MP3, each
# run by both programs in turn, so load from elsewhere meets both alike.
# Prints the median wall and CPU times (user and system: less distorted by a
# machine shared with other work) and new/old ratios (below 1: the new is faster)
# and whether both wrote the same bytes (OGG and Opus: their Ogg serial numbers
# and times differ from run to run, so their sizes are compared).
#   bench_builds.sh OLD_WAVEMILL NEW_WAVEMILL
set -euo pipefail
OLD=$(readlink -f "$1")
NEW=$(readlink -f "$2")
RUNS=${RUNS:-5}
work=$(mktemp -d /tmp/wavemill-bench-builds-XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=offscreen WAVEMILL_MESSAGES=stderr
export SDL_AUDIODRIVER=dummy
mkdir -p "$XDG_CONFIG_HOME/wavemill" "$work/src"
ffmpeg -v error -f lavfi -i "anoisesrc=d=180:c=pink:r=44100:a=0.2:seed=7" -ac 2 -c:a libmp3lame -b:a 192k "$work/src/long.mp3"
for i in 1 2 3 4 5 6 7 8; do
  ffmpeg -v error -f lavfi -i "anoisesrc=d=60:c=pink:r=44100:a=0.2:seed=$i" -ac 2 -c:a pcm_s16le "$work/src/p$i.wav"
done
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"

settings() {  # output folder
  python3 - "$XDG_CONFIG_HOME/wavemill/wvm.cfg" "$1" <<'PY'
import struct, sys
rec = bytearray(536)
struct.pack_into('<iii', rec, 0, 1, 10, 0)
folder = sys.argv[2].encode()
rec[12] = len(folder)
rec[13:13 + len(folder)] = folder
open(sys.argv[1], 'wb').write(rec)
PY
}
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# One timed run of program $1 on target $2 and sources $3...; outputs in $work/out-<side>.
run() {
  local program=$1 side=$2 target=$3
  shift 3
  rm -rf "$work/out-$side"
  mkdir -p "$work/out-$side"
  settings "$work/out-$side/"
  { printf 'DestFormat=%s\n' "$target"; printf '%s\n' "$@"; } > "$XDG_CONFIG_HOME/wavemill/fns"
  local TIMEFORMAT='%R %U %S' t
  t=$({ time "$program" c 2>/dev/null; } 2>&1 || true)
  set -- $t
  echo "$1 $(echo "$2 + $3" | bc)"
}
same() {
  local a b
  a=$(cd "$work/out-old" && for f in *; do case $f in *.ogg|*.opus) stat -c '%n %s' "$f";; *) md5sum "$f";; esac; done)
  b=$(cd "$work/out-new" && for f in *; do case $f in *.ogg|*.opus) stat -c '%n %s' "$f";; *) md5sum "$f";; esac; done)
  [ "$a" = "$b" ] && echo same || echo DIFFERENT
}
compare() {  # label target sources...
  local label=$1 old=() new=() oldCpu=() newCpu=() r
  shift
  for _ in $(seq "$RUNS"); do
    r=($(run "$OLD" old "$@")); old+=("${r[0]}"); oldCpu+=("${r[1]}")
    r=($(run "$NEW" new "$@")); new+=("${r[0]}"); newCpu+=("${r[1]}")
  done
  local mo mn co cn
  mo=$(median "${old[@]}"); mn=$(median "${new[@]}")
  co=$(median "${oldCpu[@]}"); cn=$(median "${newCpu[@]}")
  printf '%-22s wall old %6.2f s new %6.2f s new/old %.3f | cpu old %6.2f s new %6.2f s new/old %.3f | outputs %s\n' \
    "$label" "$mo" "$mn" "$(echo "$mn / $mo" | bc -l)" "$co" "$cn" "$(echo "$cn / $co" | bc -l)" "$(same)"
}
for target in WAV MP3 WMA OGG FLAC OPUS; do
  compare "mp3 3 min -> $target" "$target" "$work/src/long.mp3"
done
compare "8 x 60 s wav -> MP3" MP3 "$work"/src/p*.wav
