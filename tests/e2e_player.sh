#!/usr/bin/env bash
# The preview player as a user meets it, under Xvfb: three listed files, the
# play picture starts the first, the title scrolls, pause silences the output
# and PLAY resumes the same item, next moves to the second item, stop closes
# the output. SDL's disk driver records what was played; each item is a tone
# of its own pitch, so the recording tells which item sounded.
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
printf 'DestFormat=NA\n%s\n%s\n%s\n' "$src/item0.wav" "$src/item1.wav" "$src/item2.wav" \
  > "$XDG_CONFIG_HOME/wavemill/fns"

# Pitch of the last 0.25 s played, from its zero crossings; 0 for silence.
pitch() {
  python3 - "$SDL_DISKAUDIOFILE" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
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
expect_pitch() {
  local p
  p=$(pitch)
  if [ "$1" = 0 ]; then [ "$p" = 0 ] || fail "$2: expected silence, heard $p Hz"
  else near "$p" "$1" || fail "$2: expected $1 Hz, heard $p Hz"; fi
}

"$WAVEMILL" a 2>/dev/null &
pid=$!
main=$(wait_window "^Wavemill 2003$" 30)
sleep 1
eval "$(xdotool getwindowgeometry --shell "$main")"
menu=$((HEIGHT - 535))
click() { xdotool mousemove --window "$main" "$1" $(($2 + menu)) click 1; }
# Player buttons: the strip at 112, 42; buttons 14 x 14 at 139, 158, 177, 196, 215 by 17.
button() { click $((112 + $1 + 7)) $((42 + 17 + 7)); }
title_crop() { import -window "$main" -crop 120x13+119+$((61 + menu)) "$1"; }

click $((296 + 27)) $((75 + 9))     # the play picture
sleep 1.2
expect_pitch 440 "play starts the first item"
title_crop "$E2E_HOME/title1.png"
sleep 0.6
title_crop "$E2E_HOME/title2.png"
[ "$(compare -metric AE "$E2E_HOME/title1.png" "$E2E_HOME/title2.png" null: 2>&1 || true)" != 0 ] ||
  fail "the title does not scroll"

button 177                          # pause
sleep 0.8
expect_pitch 0 "pause"
button 158                          # PLAY resumes
sleep 0.8
expect_pitch 440 "PLAY resumes the same item"
button 215                          # next
sleep 0.8
expect_pitch 880 "next plays the second item"
button 139                          # previous
sleep 0.8
expect_pitch 440 "previous plays the first item again"

button 196                          # stop
sleep 0.5
s1=$(stat -c %s "$SDL_DISKAUDIOFILE")
sleep 0.6
s2=$(stat -c %s "$SDL_DISKAUDIOFILE")
[ "$s1" = "$s2" ] || fail "output still running after stop ($s1 -> $s2 bytes)"

xdotool windowclose "$main" 2>/dev/null || kill $pid
for _ in $(seq 50); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
# SIGTERM ends the program as File > Exit does: it saves its settings first.
kill $pid 2>/dev/null || true
wait $pid 2>/dev/null || true
echo PASS
