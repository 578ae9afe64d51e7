#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sources of 1 s whose tags hold 100 000 fields (FLAC Vorbis comments, MP3
# TXXX frames, M4A freeform items; tests/make_hostile_tags.py), each converted
# by `wavemill c` to every target: the time of each run, whole program
# included, against the same source without those tags. $1: wavemill.
set -euo pipefail
renice -n 10 $$ > /dev/null
WAVEMILL=$1
FIELDS=${HOSTILE_FIELDS:-100000}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/wavemill-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=offscreen WAVEMILL_MESSAGES=stderr
mkdir -p "$XDG_CONFIG_HOME/wavemill"
echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
run() {  # format source: prints the seconds of one mode c run
  printf 'DestFormat=%s\n%s\n' "$1" "$2" > "$XDG_CONFIG_HOME/wavemill/fns"
  local start=$(date +%s.%N)
  "$WAVEMILL" c 2> "$work/log" || { echo "wavemill c $1 $2 failed: $(cat "$work/log")" >&2; exit 1; }
  echo "$(date +%s.%N) - $start" | bc -l
}
for kind in flac mp3 m4a; do
  case $kind in flac) codec=flac ;; mp3) codec=libmp3lame ;; m4a) codec=aac ;; esac
  src=$work/$kind  # the outputs go beside their sources, a folder a kind
  mkdir -p "$src"
  ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=1" -ac 2 -c:a $codec "$src/plain.$kind"
  /usr/bin/python3 "$here/../tests/make_hostile_tags.py" $kind "$src/plain.$kind" "$src/many.$kind" "$FIELDS" 0
  for target in WAV MP3 OGG FLAC OPUS WMA; do
    plain=$(run $target "$src/plain.$kind")
    many=$(run $target "$src/many.$kind")
    printf '%s with %d fields to %s: %.2f s (without them %.2f s)\n' "$kind" "$FIELDS" "$target" "$many" "$plain"
  done
done
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
