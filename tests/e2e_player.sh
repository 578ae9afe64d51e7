#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The preview player as a user meets it, under Xvfb: three listed files, the
# play picture starts the first, the title scrolls, pause silences the output
# and PLAY resumes the same item, next moves to the second item, stop closes
# the output. SDL's disk driver records what was played; each item is a tone
# of its own pitch, so the recording tells which item sounded. Every step waits
# for the state it expects (a pitch, silence, a still recording), never for a
# fixed time, so a slow machine is no failure and a wrong item always is.
# Then the same without a sound output: play says so once and nothing cycles.
source "$(dirname "$0")/lib_e2e.sh"
WAVEMILL=$1
start_display
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$E2E_HOME/played.raw

src=$HOME/src
mkdir -p "$src"
freq=(440 880 1320)
for i in 0 1 2; do
  ffmpeg -v error -y -f lavfi -i "sine=frequency=${freq[$i]}:sample_rate=44100:duration=20" -ac 2 \
    -c:a pcm_s16le "$src/item$i.wav"
done
job_list() {
  printf 'DestFormat=NA\n%s\n%s\n%s\n' "$src/item0.wav" "$src/item1.wav" "$src/item2.wav" \
    > "$XDG_CONFIG_HOME/wavemill/fns"
}

# Pitch of the last 0.25 s played, from its zero crossings; 0 for silence.
pitch() {
  python3 - "$SDL_DISKAUDIOFILE" <<'PY'
import struct, sys
try:
    data = open(sys.argv[1], 'rb').read()
except FileNotFoundError:
    data = b''
n = 11025 * 4
tail = data[-n:] if len(data) >= n else data
left = struct.unpack('<%dh' % (len(tail) // 4 * 2), tail[:len(tail) // 4 * 4])[0::2]
if max((abs(v) for v in left), default=0) < 100:
    print(0)
else:
    crossings = sum(1 for a, b in zip(left, left[1:]) if a < 0 <= b)
    print(round(crossings / (len(left) / 44100.0)))
PY
}
near() { python3 -c "import sys; sys.exit(0 if abs($1 - $2) <= $2 * 0.05 else 1)"; }
# Waits until the output sounds at $1 Hz (0: silence); $2 names the step.
wait_pitch() {
  local p
  for _ in $(seq 120); do
    p=$(pitch)
    if [ "$1" = 0 ]; then [ "$p" = 0 ] && return 0
    else near "$p" "$1" && return 0; fi
    sleep 0.25
  done
  [ "$1" = 0 ] && fail "$2: expected silence, heard $p Hz"
  fail "$2: expected $1 Hz, heard $p Hz"
}

# Player buttons: the strip at 112, 42; buttons 14 x 14 at 139, 158, 177, 196, 215 by 17.
button() { click $((112 + $1 + 7)) $((42 + 17 + 7)); }
strip_crop() { import -window "$main" -crop 237x32+112+$((42 + menu)) "$1"; }
title_crop() { import -window "$main" -crop 120x13+119+$((61 + menu)) "$1"; }

job_list
"$WAVEMILL" a 2>/dev/null &
pid=$!
find_main

click $((296 + 27)) $((75 + 9))     # the play picture
wait_pitch 440 "play starts the first item"
title_crop "$E2E_HOME/title1.png"
for _ in $(seq 200); do
  title_crop "$E2E_HOME/title2.png"
  same "$E2E_HOME/title1.png" "$E2E_HOME/title2.png" || break
  sleep 0.1
done
same "$E2E_HOME/title1.png" "$E2E_HOME/title2.png" && fail "the title does not scroll"

button 177                          # pause
wait_pitch 0 "pause"
button 158                          # PLAY resumes
wait_pitch 440 "PLAY resumes the same item"
button 215                          # next
wait_pitch 880 "next plays the second item"
button 139                          # previous
wait_pitch 440 "previous plays the first item again"

button 196                          # stop
stopped=
s1=$(stat -c %s "$SDL_DISKAUDIOFILE")
for _ in $(seq 100); do
  sleep 0.3
  s2=$(stat -c %s "$SDL_DISKAUDIOFILE")
  [ "$s1" = "$s2" ] && { stopped=1; break; }
  s1=$s2
done
[ -n "$stopped" ] || fail "output still running after stop"
exit_program $pid

# No sound output, as on a plain server: play says so once and the strip stays
# hidden, where it used to show and move through the list for ever.
job_list
SDL_AUDIODRIVER=no-such-driver WAVEMILL_MESSAGES=stderr "$WAVEMILL" a 2>"$E2E_HOME/messages" &
pid=$!
find_main
# The reference is taken once the window has painted (a slow build maps it black first).
for _ in $(seq 300); do
  strip_crop "$E2E_HOME/hidden.png"
  [ "$(convert "$E2E_HOME/hidden.png" -format '%[fx:mean>0]' info:)" = 1 ] && break
  sleep 0.1
done
# ... and has stopped changing: two pictures in a row the same.
for _ in $(seq 300); do
  sleep 0.1
  strip_crop "$E2E_HOME/hidden2.png"
  same "$E2E_HOME/hidden.png" "$E2E_HOME/hidden2.png" && break
  mv "$E2E_HOME/hidden2.png" "$E2E_HOME/hidden.png"
done
click $((296 + 27)) $((75 + 9))     # the play picture
for _ in $(seq 300); do grep -q "No sound output is available." "$E2E_HOME/messages" && break; sleep 0.1; done
[ "$(grep -c "No sound output is available." "$E2E_HOME/messages")" = 1 ] ||
  fail "play without a sound output: $(cat "$E2E_HOME/messages")"
strip_crop "$E2E_HOME/after.png"
same "$E2E_HOME/hidden.png" "$E2E_HOME/after.png" || fail "the player shows without a sound output"
exit_program $pid
echo PASS
