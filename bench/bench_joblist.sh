#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Mode c over a job list of which half the lines are no audio files (missing,
# text named .mp3, folders named .ogg, pipes named .wav, /dev/zero named .mp3):
# time and peak memory for 1000 and for 5000 lines, so a growth with the
# list's length shows. Every good line must give its output.
set -euo pipefail
WAVEMILL=$1
work=$(mktemp -d /tmp/wavemill-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=offscreen WAVEMILL_MESSAGES=stderr
mkdir -p "$XDG_CONFIG_HOME/wavemill"
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=0.05" -ac 2 -c:a pcm_s16le "$work/tone.wav"

run() {
  local lines=$1 dir=$work/l$1 i
  mkdir -p "$dir"
  {
    echo "DestFormat=WAV"
    for i in $(seq 0 $((lines / 2 - 1))); do
      cp "$work/tone.wav" "$dir/good$i.wav"
      echo "$dir/good$i.wav"
      case $((i % 5)) in
        0) echo "$dir/missing$i.wav" ;;
        1) echo "not audio" > "$dir/text$i.mp3"; echo "$dir/text$i.mp3" ;;
        2) mkdir "$dir/folder$i.ogg"; echo "$dir/folder$i.ogg" ;;
        3) mkfifo "$dir/pipe$i.wav"; echo "$dir/pipe$i.wav" ;;
        4) ln -s /dev/zero "$dir/zero$i.mp3"; echo "$dir/zero$i.mp3" ;;
      esac
    done
  } > "$XDG_CONFIG_HOME/wavemill/fns"
  /usr/bin/time -f '%e %M' -o "$work/time" timeout 1200 "$WAVEMILL" c 2>/dev/null
  read -r secs kb < "$work/time"
  local outputs
  # Sources and their outputs (named with a "1") together.
  outputs=$(($(find "$dir" -name 'good*.wav' | wc -l) - lines / 2))
  [ "$outputs" = $((lines / 2)) ] || { echo "$lines lines: $outputs outputs of $((lines / 2))" >&2; exit 1; }
  printf 'job list of %d lines, half no audio: %.1f s, peak memory %.1f MB\n' "$lines" "$secs" "$(echo "$kb / 1024" | bc -l)"
}
run 1000
run 5000
