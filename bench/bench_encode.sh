#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Mode c encoding a 10-minute WAV to MP3, OGG, WMA, FLAC and Opus at the slider's default
# 112 kbit/s, each against its peer in the same run:
#   lame -b 112 -p (CRC on, as our MP3s), oggenc -b 112 (its average bit-rate
#   mode), ffmpeg -c:a wmav2 at the rate our WMA output takes (the offered list
#   has 96 and 128 kbit/s; 112 ties and the lower wins); and the newer targets:
#   flac -5 (the level of our FLAC encoder) and opusenc --bitrate 112 (both
#   resample 44.1 kHz to Opus's 48 kHz).
# Prints the median times and their ratios.
set -euo pipefail
WAVEMILL=$1
RUNS=${RUNS:-3}
work=$(mktemp -d /tmp/wavemill-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=offscreen WAVEMILL_MESSAGES=stderr
mkdir -p "$XDG_CONFIG_HOME/wavemill"
ffmpeg -v error -f lavfi -i "anoisesrc=d=600:c=pink:r=44100:a=0.2" -ac 2 -c:a pcm_s16le "$work/in.wav"

now() { date +%s.%N; }
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

peer() {
  case $1 in
    MP3) lame --quiet -b 112 -p "$work/in.wav" "$work/ref.mp3" ;;
    OGG) oggenc --quiet -b 112 "$work/in.wav" -o "$work/ref.ogg" 2>/dev/null ;;
    WMA) ffmpeg -v error -y -i "$work/in.wav" -c:a wmav2 -b:a 96k "$work/ref.wma" ;;
    FLAC) flac --silent -5 -f "$work/in.wav" -o "$work/ref.flac" ;;
    OPUS) opusenc --quiet --bitrate 112 "$work/in.wav" "$work/ref.opus" ;;
  esac
}

# FORMATS picks some of them: FORMATS=OGG bash bench/bench_encode.sh build/wavemill
for format in ${FORMATS:-MP3 OGG WMA FLAC OPUS}; do
  ext=$(echo "$format" | tr 'A-Z' 'a-z')
  ours=() theirs=()
  for i in $(seq "$RUNS"); do
    rm -f "$work"/in*."$ext" "$work"/ref.*
    printf 'DestFormat=%s\n%s\n' "$format" "$work/in.wav" > "$XDG_CONFIG_HOME/wavemill/fns"
    t0=$(now); "$WAVEMILL" c 2>/dev/null; t1=$(now)
    peer "$format"; t2=$(now)
    ours+=("$(echo "$t1 - $t0" | bc)"); theirs+=("$(echo "$t2 - $t1" | bc)")
  done
  [ -s "$work/in.$ext" ] || { echo "mode c produced no $format output" >&2; exit 1; }
  mo=$(median "${ours[@]}"); mt=$(median "${theirs[@]}")
  printf 'wav->%s 10 min: wavemill c %.3f s, peer %.3f s, ratio %.2f\n' "$ext" "$mo" "$mt" \
    "$(echo "$mo / $mt" | bc -l)"
done
