#!/usr/bin/env bash
# The main window as a user meets it, under Xvfb: the file manager's companion
# script lists three files and starts the program in add mode; a double click
# opens the tag panel, a title is edited and applied, the convert button makes
# WAV files beside the sources, then MP3 files that carry the edited title; the
# completion messages are answered with a key, and closing the window saves the
# settings.
# $1: the wavemill program. WAVEMILL_SHOTS=folder keeps screenshots there.
set -euo pipefail
exe=$(readlink -f "$1")
here=$(dirname "$exe")
for tool in xvfb-run xdotool ffmpeg ffprobe; do
  command -v $tool >/dev/null || { echo "SKIP: $tool missing"; exit 0; }
done

work=$(mktemp -d /tmp/wavemill-e2e-XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config SDL_AUDIODRIVER=dummy
mkdir -p "$HOME" "$work/music"
for n in one two three; do
  ffmpeg -v error -y -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" -ac 2 "$work/music/$n.wav"
done

cat > "$work/drive.sh" <<'EOF'
set -euo pipefail
# Window-relative points: the client area (360 x 535) lies under the menu bar.
point() { echo $(( $1 )) $(( $2 + menu )); }
visible() { xdotool search --onlyvisible --name "^Wavemill 2003$" 2>/dev/null || true; }
shot() { [ -n "${WAVEMILL_SHOTS:-}" ] && import -window root "$WAVEMILL_SHOTS/$1.png" || true; }
# The completion message: a window of the program's caption that is neither
# the main window nor the conversion window. Answered with the Return key.
answer_completion() {
  local box="" w
  for _ in $(seq 1 150); do
    for w in $(visible); do
      [ "$w" = "$main" ] && continue
      eval "$(xdotool getwindowgeometry --shell "$w")"
      [ "$WIDTH" -eq 331 ] && [ "$HEIGHT" -eq 223 ] && continue
      box=$w
    done
    [ -n "$box" ] && break
    sleep 0.2
  done
  [ -n "$box" ] || { shot nomessage; echo "FAIL: no completion message"; exit 1; }
  shot "completed$1"
  xdotool windowfocus --sync "$box" key Return
  # The main window comes back.
  for _ in $(seq 1 50); do visible | grep -qx "$main" && break; sleep 0.2; done
  visible | grep -qx "$main" || { echo "FAIL: main window not shown again"; exit 1; }
  sleep 0.3
}


cd "$work/music"
"$here/wavemill-shell" a NA one.wav two.wav three.wav &
pid=$!
main=$(xdotool search --sync --onlyvisible --name "^Wavemill 2003$" | head -1)
eval "$(xdotool getwindowgeometry --shell "$main")"
menu=$(( HEIGHT - 535 ))
[ "$WIDTH" -eq 360 ] || { echo "FAIL: window is $WIDTH wide"; exit 1; }
sleep 1
shot collapsed

# Double click on the first item opens the tag panel with its values.
xdotool mousemove --window "$main" $(point 60 104) click --repeat 2 --delay 100 1
sleep 0.5
shot tags
# Title box: the panel at 95 + 415 - 188, the box at 84, 23 in it.
xdotool mousemove --window "$main" $(point 200 355) click 1
xdotool windowfocus --sync "$main" key ctrl+a type "Edited Title"
xdotool mousemove --window "$main" $(point 288 476) click 1   # Apply
sleep 0.3
shot applied

# The settings header lies at 492 in both folded states.
xdotool mousemove --window "$main" $(point 100 500) click 1
sleep 0.3
shot settings
xdotool mousemove --window "$main" $(point 100 349) click 1   # its header, now up at 341, folds it
sleep 0.3

# Convert: the button on the right of the strip under the (full) list.
xdotool mousemove --window "$main" $(point 301 450) click 1

answer_completion 1

# MP3 carries the tags: the edited title reaches the first output.
xdotool mousemove --window "$main" $(point 83 438) click 1   # MP3 button, the second of the upper row
xdotool mousemove --window "$main" $(point 301 450) click 1
answer_completion 2

# File > Exit closes the window and the program ends.
xdotool windowfocus --sync "$main" key alt+f x
for _ in $(seq 1 50); do kill -0 $pid 2>/dev/null || break; sleep 0.2; done
if kill -0 $pid 2>/dev/null; then echo "FAIL: program still running"; kill $pid; exit 1; fi
wait $pid
EOF
export work here
timeout 120 xvfb-run -a -s "-screen 0 800x700x24" bash "$work/drive.sh"

fail=0
for n in one two three; do
  out="$work/music/${n}1.wav"
  if [ ! -f "$out" ]; then echo "FAIL: $out missing"; fail=1; continue; fi
  codec=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 "$out")
  [ "$codec" = "pcm_s16le,44100,2" ] || { echo "FAIL: $out is $codec"; fail=1; }
  dur=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out")
  awk -v d="$dur" 'BEGIN { exit !(d > 1.99 && d < 2.01) }' || { echo "FAIL: $out lasts $dur s"; fail=1; }
  cmp -s <(ffmpeg -v error -i "$work/music/$n.wav" -f s16le -) <(ffmpeg -v error -i "$out" -f s16le -) ||
    { echo "FAIL: $out differs from its source"; fail=1; }
done
for n in one two three; do
  out="$work/music/$n.mp3"
  [ "$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 "$out" 2>/dev/null)" = mp3 ] ||
    { echo "FAIL: $out is no MP3"; fail=1; continue; }
  title=$(ffprobe -v error -show_entries format_tags=title -of csv=p=0 "$out")
  want=$n; [ $n = one ] && want="Edited Title"
  [ "$title" = "$want" ] || { echo "FAIL: $out has the title '$title', not '$want'"; fail=1; }
done
# The batch used the job list up; the close saved the 536-byte settings.
[ ! -e "$XDG_CONFIG_HOME/wavemill/fns" ] || { echo "FAIL: job list left behind"; fail=1; }
cfg=$XDG_CONFIG_HOME/wavemill/wvm.cfg
[ "$(stat -c %s "$cfg")" -eq 536 ] || { echo "FAIL: settings size"; fail=1; }
[ "$(od -An -tu4 -j268 -N4 "$cfg" | tr -d ' ')" = 1 ] || { echo "FAIL: target format MP3 not saved"; fail=1; }
[ $fail -eq 0 ] && echo "PASS"
exit $fail
