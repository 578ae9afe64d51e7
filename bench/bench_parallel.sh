#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A batch of 8 WAV files of 90 s to MP3 at 112 kbit/s: the batch driver with one
# item at a time, with as many items at once as the machine has cores, and
# `lame -b 112 -p` (CRC on, as our MP3s) on the files one after another, in
# the same run. As the ceiling this machine allows, as many separate programs
# as it has cores run side by side, each one at a time on its share of the
# files. Prints median and best wall times, the ratios, the CPU time over
# wall time of each (how many cores it kept busy: a figure that a machine
# shared with other work distorts less), the peak memory, and whether both
# batches wrote the same bytes. $1 is the build folder.
set -euo pipefail
BUILD=$1
RUNS=${RUNS:-5}
work=$(mktemp -d /tmp/wavemill-bench-par-XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=offscreen WAVEMILL_MESSAGES=stderr
mkdir -p "$XDG_CONFIG_HOME/wavemill" "$work/src"
files=()
for i in 1 2 3 4 5 6 7 8; do
  ffmpeg -v error -f lavfi -i "anoisesrc=d=90:c=pink:r=44100:a=0.2:seed=$i" -ac 2 -c:a pcm_s16le "$work/src/$i.wav"
  files+=("$work/src/$i.wav")
done
cores=$(nproc)
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $cores cores"

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
lame_all() { for f in "${files[@]}"; do lame --quiet -b 112 -p "$f" "$work/lame/$(basename "$f" .wav).mp3"; done; }
export -f lame_all
export work

best() { printf '%s\n' "$@" | sort -n | head -1; }
side_by_side() {
  local pids=() k i
  for ((k = 0; k < cores; ++k)); do
    local share=()
    for ((i = k; i < ${#files[@]}; i += cores)); do share+=("${files[$i]}"); done
    mkdir -p "$work/side/$k"
    "$BUILD/bench_parallel" 1 "$work/side/$k" "${share[@]}" >/dev/null 2>&1 &
    pids+=($!)
  done
  wait "${pids[@]}"
}

one=() all=() side=() peer=() onecpu=() allcpu=() peercpu=()
onemem=0 allmem=0 peermem=0
for r in $(seq "$RUNS"); do
  rm -rf "$work/one" "$work/all" "$work/lame" "$work/side"
  mkdir -p "$work/one" "$work/all" "$work/lame"
  read -r w c m < <("$BUILD/bench_parallel" 1 "$work/one" "${files[@]}" 2>/dev/null)
  one+=("$w"); onecpu+=("$(echo "$c / $w" | bc -l)"); onemem=$m
  read -r w c m < <("$BUILD/bench_parallel" 0 "$work/all" "${files[@]}" 2>/dev/null)
  all+=("$w"); allcpu+=("$(echo "$c / $w" | bc -l)"); allmem=$m
  start=$(date +%s.%N)
  side_by_side
  side+=("$(echo "$(date +%s.%N) - $start" | bc -l)")
  read -r w u s m < <( { /usr/bin/time -f '%e %U %S %M' bash -c "$(declare -f lame_all); files=(${files[*]}); lame_all" ; } 2>&1 >/dev/null | tail -1)
  peer+=("$w"); peercpu+=("$(echo "($u + $s) / $w" | bc -l)"); peermem=$((m / 1024))
done
for i in 1 2 3 4 5 6 7 8; do
  cmp -s "$work/one/$i.mp3" "$work/all/$i.mp3" || { echo "outputs differ: $i.mp3" >&2; exit 1; }
done
t1=$(median "${one[@]}") tn=$(median "${all[@]}") tl=$(median "${peer[@]}") ts=$(median "${side[@]}")
b1=$(best "${one[@]}") bn=$(best "${all[@]}") bl=$(best "${peer[@]}") bs=$(best "${side[@]}")
echo "8 x 90 s wav->mp3 112k, $RUNS runs, median (best) wall time:"
printf '  one at a time %.3f s (%.3f), %d at once %.3f s (%.3f), lame one after another %.3f s (%.3f)\n' \
  "$t1" "$b1" "$cores" "$tn" "$bn" "$tl" "$bl"
printf '  %d programs side by side, one at a time each: %.3f s (%.3f)\n' "$cores" "$ts" "$bs"
printf '  throughput %d at once / one at a time: %.2f (best %.2f); %d programs side by side / one at a time: %.2f (best %.2f)\n' \
  "$cores" "$(echo "$t1 / $tn" | bc -l)" "$(echo "$b1 / $bn" | bc -l)" \
  "$cores" "$(echo "$t1 / $ts" | bc -l)" "$(echo "$b1 / $bs" | bc -l)"
printf '  against lame: one at a time %.2f, %d at once %.2f\n' \
  "$(echo "$tl / $t1" | bc -l)" "$cores" "$(echo "$tl / $tn" | bc -l)"
printf '  cpu/wall: one at a time %.2f, %d at once %.2f, lame %.2f\n' \
  "$(median "${onecpu[@]}")" "$cores" "$(median "${allcpu[@]}")" "$(median "${peercpu[@]}")"
printf '  peak memory: one at a time %d MB, %d at once %d MB, lame %d MB; outputs identical\n' \
  "$onemem" "$cores" "$allmem" "$peermem"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
