#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Mode c converting a 10-minute MP3 to WAV, against `ffmpeg -i in.mp3 out.wav`,
# both in the same run; prints the median times and their ratio.
set -euo pipefail
WAVEMILL=$1
RUNS=${RUNS:-5}
work=$(mktemp -d /tmp/wavemill-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=offscreen WAVEMILL_MESSAGES=stderr
mkdir -p "$XDG_CONFIG_HOME/wavemill"
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=600,aformat=channel_layouts=stereo" \
  -c:a libmp3lame -b:a 192k "$work/in.mp3"

now() { date +%s.%N; }
ours=() theirs=()
for i in $(seq "$RUNS"); do
  rm -f "$work"/in*.wav "$work/ref.wav"
  printf 'DestFormat=WAV\n%s\n' "$work/in.mp3" > "$XDG_CONFIG_HOME/wavemill/fns"
  t0=$(now); "$WAVEMILL" c 2>/dev/null; t1=$(now)
  ffmpeg -v error -y -i "$work/in.mp3" "$work/ref.wav"; t2=$(now)
  ours+=("$(echo "$t1 - $t0" | bc)"); theirs+=("$(echo "$t2 - $t1" | bc)")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mo=$(median "${ours[@]}"); mt=$(median "${theirs[@]}")
[ -f "$work/in.wav" ] || { echo "mode c produced no output" >&2; exit 1; }
printf 'mp3->wav 10 min: wavemill c %.3f s, ffmpeg %.3f s, ratio %.2f\n' "$mo" "$mt" "$(echo "$mo / $mt" | bc -l)"
