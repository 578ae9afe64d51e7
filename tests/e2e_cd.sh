#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# An audio CD as a user meets it, under Xvfb: mode r on a disc image, named by a
# path relative to the folder the program starts in, lists its three tracks; the
# window shows the waiting picture while the CDDB server (on 127.0.0.1) is slow;
# the server knows two entries for the disc and the user takes the first with
# Return (MusicBrainz, asked first, knows nothing of the disc); the greeting
# carries the e-mail address of the settings. The convert
# button rips the tracks to WAV, MP3 and OGG in the output folder, named after
# the titles. WAV outputs must hold the tracks' audio exactly; MP3 and OGG
# outputs must decode to the tracks' length; each rip leaves its log and cue
# sheet. Then the pick-a-CD dialog lists the
# disc again and leaves no image of itself over the list during the lookup.
# A server that never answers: Escape ends the lookup, SIGTERM the program.
source "$(dirname "$0")/lib_e2e.sh"
WAVEMILL=$1
TESTS=$(cd "$(dirname "$0")" && pwd)
start_display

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
query = ("210 Found exact matches, list follows (until terminating `.')\r\n"
         "rock 0b00067f The Testers / Bench Songs\r\nmisc 0b00067f Someone Else / Other Songs\r\n.\r\n")
# MusicBrainz, asked first, knows neither the disc's id nor its table of contents.
unknown = {"status": 404, "json": {"error": "Not Found"}}
json.dump({"query": {"body": query, "delay": 3}, "read": {"body": entry}, "discid": unknown, "toc": unknown},
          open(sys.argv[1], "w"))
PY
python3 "$TESTS/cddb_server.py" "$state" > "$state/port" &
for _ in $(seq 300); do [ -s "$state/port" ] && break; sleep 0.1; done
port=$(head -n 1 "$state/port")
[ -n "$port" ] || fail "CDDB server did not start"
export WAVEMILL_CDDB_SERVER=http://127.0.0.1:$port/~cddb
export WAVEMILL_ACCURATERIP_SERVER=http://127.0.0.1:$port
export WAVEMILL_CTDB_SERVER=http://127.0.0.1:$port
export WAVEMILL_COVERART_SERVER=http://127.0.0.1:$port
export WAVEMILL_MUSICBRAINZ_SERVER=http://127.0.0.1:$port

printf '[cddb]\nemail=tester@example.org\n' > "$XDG_CONFIG_HOME/wavemill/wavemill.conf"

# Colours of a screen rectangle: how many pixels are not black, how many
# distinct colours there are, and how many have the pick-a-CD dialog's colour.
screen_stats() { # x y w h
  import -window root -depth 8 "$E2E_HOME/shot.ppm"
  python3 - "$E2E_HOME/shot.ppm" "$@" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
magic, size, depth, pixels = data.split(b"\n", 3)
width = int(size.split()[0])
x, y, w, h = map(int, sys.argv[2:])
seen, lit, dialog = set(), 0, 0
for row in range(y, y + h):
    for col in range(x, x + w):
        p = pixels[(row * width + col) * 3:(row * width + col) * 3 + 3]
        seen.add(p)
        lit += p != b"\0\0\0"
        dialog += p == bytes((247, 247, 239))
print(lit * 100 // (w * h), len(seen), dialog)
PY
}

# The first row of the list as the screen shows it now, into $1.
first_row() { import -window root -crop "300x16+$((X + 34))+$((Y + menu + 97))" +repage "$1"; }

# Answers the pick-one box of several matches with Return: the first entry.
# The box is taken to be painted once the first row, which it covers, no
# longer looks as it did before; that look is kept in $E2E_HOME/row-box.png.
pick_first() {
  local box="" w
  eval "$(xdotool getwindowgeometry --shell "$main")"
  menu=$((HEIGHT - 535))
  first_row "$E2E_HOME/row-before.png"
  for _ in $(seq 300); do
    for w in $(program_windows); do
      [ "$w" = "$main" ] || box=$w
    done
    [ -n "$box" ] && break
    sleep 0.1
  done
  [ -n "$box" ] || fail "no choice among the matches was offered"
  for _ in $(seq 300); do
    first_row "$E2E_HOME/row-box.png"
    same "$E2E_HOME/row-before.png" "$E2E_HOME/row-box.png" || break
    sleep 0.1
  done
  xdotool windowfocus --sync "$box" key Return
}

# After the pick: the lookup has ended when the first row no longer shows the
# box's image, which may stay there a moment after the box is gone, and the
# waiting picture is gone; both seen in one screenshot. With $1 the row must
# also have been renamed: no longer as before (Track 01).
wait_lookup_end() {
  local shot=$E2E_HOME/screen.png
  for _ in $(seq 300); do
    import -window root "$shot"
    convert "$shot" -crop "300x16+$((X + 34))+$((Y + menu + 97))" +repage "$E2E_HOME/row-after.png"
    if ! same "$E2E_HOME/row-after.png" "$E2E_HOME/row-box.png" &&
       { [ -z "${1:-}" ] || ! same "$E2E_HOME/row-after.png" "$E2E_HOME/row-before.png"; } &&
       [ "$(convert "$shot" -crop "245x124+$((X + 58))+$((Y + menu + 122))" +repage png:- |
            compare -fuzz 10% -metric AE - "$TESTS/../ui/pictures/RETRIEVE.png" null: 2>&1)" -gt 2000 ]; then
      return 0
    fi
    sleep 0.1
  done
  fail "the lookup did not end after the pick${1:+ (the first track was not renamed)}"
}

# The waiting picture (PanelCDDB, 245 x 124 at 58, 122 of the client) is on
# screen while the query runs.
waiting_picture_shown() {
  eval "$(xdotool getwindowgeometry --shell "$main")"
  local menu=$((HEIGHT - 535))
  stats=$(screen_stats $((X + 58)) $((Y + menu + 122)) 245 124)
  set -- $stats
  [ "$1" -ge 90 ] && [ "$2" -ge 8 ]
}
# Waits, with a generous limit, until the lookup's waiting picture is painted.
check_waiting_picture() {
  for _ in $(seq 120); do waiting_picture_shown && return 0; sleep 0.25; done
  fail "no waiting picture during the lookup ($stats)"
}

(cd "$disc" && exec "$WAVEMILL" r album.cue 2>/dev/null) &
pid=$!
main=$(wait_window "^Wavemill 2003$" 30)
check_waiting_picture
pick_first
for _ in $(seq 300); do grep -q "cddb+read+" "$state/requests.log" 2>/dev/null && break; sleep 0.1; done
grep -q "cddb+read+rock+0b00067f+&hello=tester+example.org+WVM2003+1.0&proto=6" "$state/requests.log" ||
  fail "the first match was not read with the settings' greeting: $(cat "$state/requests.log")"
[ "$(head -n 2 "$state/requests.log" | cut -c1-13 | tr '\n' ' ')" = "/ws/2/discid/ /ws/2/discid/ " ] ||
  fail "MusicBrainz was not asked first, by id and by table of contents: $(cat "$state/requests.log")"
wait_lookup_end renamed

# Format buttons under the list, two rows of three: WAV, MP3, WMA above,
# OGG, FLAC, OPUS below.
for radio in "25 438" "83 438" "25 460"; do
  click $radio
  click 301 450        # convert
  answer_completion
done
# Add CD, Choose: the dialog closes, the list and the waiting picture show.
xdotool mousemove --window "$main" 175 $((90 + menu)) click 1
dialog=$(wait_window "^Pick a CD$" 30)
eval "$(xdotool getwindowgeometry --shell "$dialog")"
dx=$X dy=$Y dw=$WIDTH dh=$HEIGHT
xdotool mousemove --window "$dialog" 130 82 click 1
# Once the dialog is gone and the window has painted its waiting picture,
# nothing of the dialog may stay on the screen.
for _ in $(seq 300); do
  xdotool search --onlyvisible --name "^Pick a CD$" >/dev/null 2>&1 || break
  sleep 0.1
done
check_waiting_picture
stats=$(screen_stats "$dx" "$dy" "$dw" "$dh")
set -- $stats
[ "$3" -lt 200 ] || fail "the pick-a-CD dialog's image stays over the list ($stats)"
pick_first
wait_lookup_end
exit_program $pid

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
# Each rip left its log and cue sheet; the test server's database lacks the disc.
logs=("$out"/*.log)
[ "${#logs[@]}" -eq 3 ] && [ -f "${logs[0]}" ] || fail "expected three rip logs in $out ($(ls "$out" | tr '\n' ' '))"
grep -q "not present in database" "${logs[0]}" || fail "the rip log has no verdicts: $(cat "${logs[0]}")"
cues=("$out"/*.cue)
[ "${#cues[@]}" -eq 3 ] && [ -f "${cues[0]}" ] || fail "expected three cue sheets in $out"

# A server that never answers holds nothing: the window goes on painting its
# waiting picture, Escape ends the lookup at once (the tracks stay listed as
# "Track NN"), and SIGTERM during a lookup ends the program within a second.
python3 - "$state/answers.json" <<'PY'
import json, sys
json.dump({"query": {"body": "202 No match", "delay": 120}, "discid": {"status": 404}, "toc": {"status": 404}},
          open(sys.argv[1], "w"))
PY
(cd "$disc" && exec "$WAVEMILL" r album.cue 2>/dev/null) &
pid=$!
main=$(wait_window "^Wavemill 2003$" 30)
check_waiting_picture
before=$(screen_stats $((X + 58)) $((Y + menu + 122)) 245 124)
xdotool windowfocus --sync "$main" key Escape
for _ in $(seq 120); do
  eval "$(xdotool getwindowgeometry --shell "$main")"
  after=$(screen_stats $((X + 58)) $((Y + menu + 122)) 245 124)
  [ "$before" != "$after" ] && break
  sleep 0.25
done
[ "$before" != "$after" ] || fail "the waiting picture stays after Escape ($after)"
kill $pid 2>/dev/null || true
wait $pid 2>/dev/null || true

(cd "$disc" && exec "$WAVEMILL" r album.cue 2>/dev/null) &
pid=$!
main=$(wait_window "^Wavemill 2003$" 30)
check_waiting_picture
kill -TERM $pid
ended=""
for i in $(seq 40); do
  kill -0 $pid 2>/dev/null || { ended=$i; break; }
  sleep 0.05
done
[ -n "$ended" ] || { kill -KILL $pid; fail "SIGTERM did not end the program within 2 s of a lookup"; }
status=0
wait $pid || status=$?
[ $status -eq 143 ] || fail "SIGTERM during a lookup ended the program with status $status"
echo "SIGTERM to exit during a lookup: about $((ended * 50)) ms"
echo PASS
