#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The main window as a user meets it, under Xvfb: the file manager's companion
# script lists three files and starts the program in add mode; a double click
# opens the tag panel, a title is edited and applied, the convert button makes
# WAV files beside the sources, then MP3 files that carry the edited title; the
# completion messages are answered with a key, and closing the window saves the
# settings.
# $1: the wavemill program. WAVEMILL_SHOTS=folder keeps screenshots there.
source "$(dirname "$0")/lib_e2e.sh"
here=$(dirname "$(readlink -f "$1")")
start_display 800x700x24
work=$E2E_HOME
mkdir -p "$work/music"
for n in one two three; do tone "$work/music/$n.wav" 2 -ac 2; done

cd "$work/music"
"$here/wavemill-shell" a NA one.wav two.wav three.wav &
pid=$!
find_main
wait_listed 3
shot collapsed

# Double click on the first item opens the tag panel with its values.
click_seen 60 104 --repeat 2 --delay 100
shot tags
# Title box: the panel at 95 + 415 - 188, the box at 84, 23 in it.
click 200 355
xdotool windowfocus --sync "$main" key ctrl+a type "Edited Title"
click 288 476   # Apply
shot applied

# The settings header lies at 492 in both folded states.
click_seen 100 500
shot settings
click_seen 100 349   # its header, now up at 341, folds it

# Convert: the button on the right of the strip under the (full) list.
click 301 450
answer_completion 1

# MP3 carries the tags: the edited title reaches the first output.
click 83 438    # MP3 button, the second of the upper row
click 301 450
answer_completion 2

exit_program $pid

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
