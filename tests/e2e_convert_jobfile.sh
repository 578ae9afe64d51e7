#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Mode c as a user meets it: the real program in a real window converts a job
# list to WAV, the completion message is answered with a key press, and the
# files on disk are checked with ffprobe.
source "$(dirname "$0")/lib_e2e.sh"
WAVEMILL=$1
start_display

src=$HOME/src
mkdir -p "$src"
# All of 1.25 s, as the kept lossy sources.
tone "$src/stereo16.wav" 1.25 -ac 2 -c:a pcm_s16le
tone "$src/mono8.wav" 1.25 -ar 22050 -ac 1 -c:a pcm_u8
lossy_source s44.mp3 "$src/song.mp3"
lossy_source s44.ogg "$src/tune.ogg"
lossy_source s44.wma "$src/track.wma"
# Settings: defaults, with "Generate M3U playlist" on.
python3 - "$XDG_CONFIG_HOME/wavemill/wvm.cfg" <<'PY'
import struct, sys
rec = bytearray(536)
struct.pack_into('<iii', rec, 0, 0, 10, 1)
rec[532:535] = bytes([1, 1, 0])
open(sys.argv[1], 'wb').write(rec)
PY
printf 'DestFormat=WAV\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n' "$src/stereo16.wav" "$src/mono8.wav" \
  "$src/song.mp3" "$src/tune.ogg" "$src/track.wma" > "$XDG_CONFIG_HOME/wavemill/fns"

"$WAVEMILL" c &
pid=$!
wait_window "Conversion Completed." 60 >/dev/null
box=$(wait_window "^Wavemill 2003$" 30)
# Return answers it; again each second while it stays, should a key come
# before the box takes keys.
for _ in $(seq 60); do
  xdotool windowfocus --sync "$box" key Return 2>/dev/null || true
  for _ in $(seq 10); do kill -0 $pid 2>/dev/null || break 2; sleep 0.1; done
done
kill -0 $pid 2>/dev/null && fail "program still running after the message was answered"
wait $pid || fail "program exited with an error"

outputs="$src/stereo161.wav $src/mono81.wav $src/song.wav $src/tune.wav $src/track.wav"
for f in $outputs; do
  [ -f "$f" ] || fail "missing output $f"
  codec=$(ffprobe -v error -show_entries stream=codec_name -of default=nw=1:nk=1 "$f")
  case "$f" in
    *mono81.wav) [ "$codec" = pcm_u8 ] || fail "$f is $codec" ;;
    *) [ "$codec" = pcm_s16le ] || fail "$f is $codec" ;;
  esac
  dur=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$f")
  python3 -c "import sys; d=float('$dur'); sys.exit(0 if abs(d-1.25) < 0.06 else 1)" || fail "$f lasts $dur s"
done
expected=$(printf '#EXTM3U\r\n'; for f in $outputs; do printf '%s\r\n' "$f"; done)
[ "$(cat "$HOME/Music/WVM2003/wvm2003.m3u")" = "$expected" ] || fail "playlist differs"
[ -e "$XDG_CONFIG_HOME/wavemill/fns" ] && fail "job list was not deleted"
echo "PASS"
