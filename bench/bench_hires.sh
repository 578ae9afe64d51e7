#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Mode c converting a 10-minute 24-bit/96 kHz stereo FLAC to FLAC, against the
# flac tool decoding and encoding the same file (flac -d piped into flac -5, the
# level of our FLAC encoder), in the same run. The output must keep the
# source's 24 bits sample for sample. Prints the median times and their ratio.
set -euo pipefail
WAVEMILL=$1
RUNS=${RUNS:-3}
work=$(mktemp -d /tmp/wavemill-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=offscreen WAVEMILL_MESSAGES=stderr
mkdir -p "$XDG_CONFIG_HOME/wavemill" "$work/src"
ffmpeg -v error -f lavfi -i "anoisesrc=d=600:c=pink:r=96000:a=0.2" -ac 2 -c:a flac -sample_fmt s32 "$work/src/in.flac"

now() { date +%s.%N; }
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

ours=() theirs=()
for i in $(seq "$RUNS"); do
  rm -f "$work"/src/in1.flac "$work"/ref.flac
  printf 'DestFormat=FLAC\n%s\n' "$work/src/in.flac" > "$XDG_CONFIG_HOME/wavemill/fns"
  t0=$(now); "$WAVEMILL" c 2>/dev/null; t1=$(now)
  flac --silent -d -c "$work/src/in.flac" | flac --silent -5 -f - -o "$work/ref.flac"; t2=$(now)
  ours+=("$(echo "$t1 - $t0" | bc)"); theirs+=("$(echo "$t2 - $t1" | bc)")
done
out=$work/src/in1.flac
[ -s "$out" ] || { echo "mode c produced no FLAC output" >&2; exit 1; }
md5() { ffmpeg -v error -i "$1" -map 0:a -c:a pcm_s32le -f md5 -; }
[ "$(md5 "$out")" = "$(md5 "$work/src/in.flac")" ] || { echo "the FLAC output lost samples" >&2; exit 1; }
mo=$(median "${ours[@]}"); mt=$(median "${theirs[@]}")
printf 'flac 24/96->flac 10 min: wavemill c %.3f s, flac -d | flac -5 %.3f s, ratio %.2f\n' "$mo" "$mt" \
  "$(echo "$mo / $mt" | bc -l)"
