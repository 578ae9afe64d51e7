#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The newer kinds and targets through the window, under Xvfb: the companion
# script adds a FLAC and an M4A file with non-Latin tags; the OPUS button and
# the convert picture make Opus files, then the FLAC button makes FLAC files,
# each carrying its source's tags; closing the window stores target format 4.
# $1: the wavemill program. WAVEMILL_SHOTS=folder keeps screenshots there.
source "$(dirname "$0")/lib_e2e.sh"
here=$(dirname "$(readlink -f "$1")")
start_display 800x700x24
work=$E2E_HOME
mkdir -p "$work/music"
tags=(-metadata "title=Песня" -metadata "artist=歌手" -metadata album=Album -metadata date=2024)
# Both of 1.25 s, as the kept AAC source.
tone "$work/music/first.flac" 1.25 -ac 2 "${tags[@]}" -c:a flac
lossy_source s48.m4a "$work/music/second.m4a" "${tags[@]}"

cd "$work/music"
"$here/wavemill-shell" a NA first.flac second.m4a &
pid=$!
find_main
wait_listed 2
shot newformats-listed

click 142 460   # OPUS
click 301 450   # convert
answer_completion
click 83 460    # FLAC
shot newformats-flac-chosen
click 301 450
answer_completion

exit_program $pid

fail=0
check() { # output codec
  local out=$1 codec=$2 got dur title
  [ -f "$out" ] || { echo "FAIL: $out missing"; fail=1; return; }
  got=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 "$out")
  [ "$got" = "$codec" ] || { echo "FAIL: $out is $got"; fail=1; }
  dur=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out")
  awk -v d="$dur" 'BEGIN { exit !(d > 1.22 && d < 1.35) }' || { echo "FAIL: $out lasts $dur s"; fail=1; }
  title=$(ffprobe -v error -show_entries format_tags=title:stream_tags=title -of csv=p=0 "$out" | tr -d ',\n')
  [ "$title" = "Песня" ] || { echo "FAIL: $out has the title '$title'"; fail=1; }
}
check "$work/music/first.opus" opus
check "$work/music/second.opus" opus
check "$work/music/first1.flac" flac    # first.flac itself keeps its name
check "$work/music/second.flac" flac
cfg=$XDG_CONFIG_HOME/wavemill/wvm.cfg
[ "$(od -An -tu4 -j268 -N4 "$cfg" | tr -d ' ')" = 4 ] || { echo "FAIL: target format FLAC not saved as 4"; fail=1; }
[ $fail -eq 0 ] && echo "PASS"
exit $fail
