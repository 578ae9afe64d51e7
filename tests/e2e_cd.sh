#!/usr/bin/env bash
# An audio CD as a user meets it, under Xvfb: mode r on a disc image lists its
# three tracks, the CDDB lookup against a server on 127.0.0.1 names them, and
# the convert button rips them to WAV, MP3 and OGG in the output folder, named
# after the titles. WAV outputs must hold the tracks' audio exactly; MP3 and
# OGG outputs must decode to the tracks' length.
source "$(dirname "$0")/lib_e2e.sh"
WAVEMILL=$1
TESTS=$(cd "$(dirname "$0")" && pwd)
start_display
export SDL_AUDIODRIVER=dummy

# The disc: three tracks of 150 sectors (2 s) each, tones of their own pitch.
disc=$E2E_HOME/disc
mkdir -p "$disc"
: > "$disc/album.bin"
for f in 440 660 880; do
  ffmpeg -v error -f lavfi -i "sine=frequency=$f:sample_rate=44100:duration=2" -ac 2 -f s16le - \
    >> "$disc/album.bin"
done
cat > "$disc/album.cue" <<'CUE'
FILE "album.bin" BINARY
  TRACK 01 AUDIO
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    INDEX 01 00:02:00
  TRACK 03 AUDIO
    INDEX 01 00:04:00
CUE

# The CDDB server and its answers.
state=$E2E_HOME/cddb
mkdir -p "$state"
python3 - "$state/answers.json" <<'PY'
import json, sys
entry = ("210 rock 0b00067f CD database entry follows (until terminating `.')\r\n"
         "# xmcd\r\nDISCID=0b00067f\r\nDTITLE=The Testers / Bench Songs\r\nDYEAR=2003\r\n"
         "TTITLE0=First Song\r\nTTITLE1=Second: Song\r\nTTITLE2=Third?\r\nEXTD=\r\n.\r\n")
json.dump({"query": {"body": "200 rock 0b00067f The Testers / Bench Songs\r\n"},
           "read": {"body": entry}}, open(sys.argv[1], "w"))
PY
python3 "$TESTS/cddb_server.py" "$state" > "$state/port" &
for _ in $(seq 50); do [ -s "$state/port" ] && break; sleep 0.1; done
port=$(head -n 1 "$state/port")
[ -n "$port" ] || fail "CDDB server did not start"
export WAVEMILL_CDDB_SERVER=http://127.0.0.1:$port/~cddb

"$WAVEMILL" r "$disc/album.cue" 2>/dev/null &
pid=$!
main=$(wait_window "^Wavemill 2003$" 30)
sleep 1
grep -q "cddb+read+" "$state/requests.log" || fail "no CDDB lookup was made"
eval "$(xdotool getwindowgeometry --shell "$main")"
menu=$((HEIGHT - 535))
click() { xdotool mousemove --window "$main" "$1" $(($2 + menu)) click 1; }

# The completion message: a window of the program's caption that is neither
# the main window nor the conversion window (331 x 223).
answer_completion() {
  local box="" w
  for _ in $(seq 150); do
    for w in $(xdotool search --onlyvisible --name "^Wavemill 2003$" 2>/dev/null || true); do
      [ "$w" = "$main" ] && continue
      eval "$(xdotool getwindowgeometry --shell "$w")"
      [ "$WIDTH" -eq 331 ] && [ "$HEIGHT" -eq 223 ] && continue
      box=$w
    done
    [ -n "$box" ] && break
    sleep 0.2
  done
  [ -n "$box" ] || fail "no completion message"
  xdotool windowfocus --sync "$box" key Return
  for _ in $(seq 50); do
    xdotool search --onlyvisible --name "^Wavemill 2003$" 2>/dev/null | grep -qx "$main" && break
    sleep 0.2
  done
  sleep 0.5
}

# Format buttons under the list, two rows of three: WAV, MP3, WMA above,
# OGG, FLAC, OPUS below.
for radio in "25 438" "83 438" "25 460"; do
  click $radio
  click 301 450        # convert
  answer_completion
done
xdotool windowclose "$main" 2>/dev/null || true
for _ in $(seq 50); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill $pid 2>/dev/null || true

out=$HOME/Music/WVM2003
names=("First Song" "Second_ Song" "Third_")
for i in 0 1 2; do
  name=${names[$i]}
  [ -f "$out/$name.wav" ] || fail "missing $out/$name.wav ($(ls "$out" | tr '\n' ' '))"
  cmp -s <(ffmpeg -v error -i "$out/$name.wav" -f s16le -) \
         <(dd if="$disc/album.bin" bs=352800 skip=$i count=1 2>/dev/null) ||
    fail "$name.wav does not hold the track's audio"
  for ext in mp3 ogg; do
    f="$out/$name.$ext"
    [ -f "$f" ] || fail "missing $f"
    samples=$(ffmpeg -v error -i "$f" -f s16le - | wc -c)
    samples=$((samples / 4))
    # The track's 88200 frames, plus the MP3 encoder's delay and padding.
    [ "$samples" -ge 87000 ] && [ "$samples" -le 91000 ] || fail "$f decodes to $samples frames"
  done
done
[ "$(ffprobe -v error -show_entries format_tags=title -of csv=p=0 "$out/Second_ Song.mp3")" = "Second: Song" ] ||
  fail "the MP3 does not carry the CDDB title"
echo PASS
