#!/usr/bin/env bash
# The newer kinds and targets through the window, under Xvfb: the companion
# script adds a FLAC and an M4A file with non-Latin tags; the OPUS button and
# the convert picture make Opus files, then the FLAC button makes FLAC files,
# each carrying its source's tags; closing the window stores target format 4.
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
tags=(-metadata "title=Песня" -metadata "artist=歌手" -metadata album=Album -metadata date=2024)
ffmpeg -v error -y -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" -ac 2 "${tags[@]}" \
  -c:a flac "$work/music/first.flac"
ffmpeg -v error -y -f lavfi -i "sine=frequency=660:sample_rate=48000:duration=2" -ac 2 "${tags[@]}" \
  -c:a aac -b:a 128k "$work/music/second.m4a"

cat > "$work/drive.sh" <<'DRIVE'
set -euo pipefail
point() { echo $(( $1 )) $(( $2 + menu )); }
visible() { xdotool search --onlyvisible --name "^Wavemill 2003$" 2>/dev/null || true; }
shot() { [ -n "${WAVEMILL_SHOTS:-}" ] && import -window root "$WAVEMILL_SHOTS/$1.png" || true; }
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
  xdotool windowfocus --sync "$box" key Return
  for _ in $(seq 1 50); do visible | grep -qx "$main" && break; sleep 0.2; done
  visible | grep -qx "$main" || { echo "FAIL: main window not shown again"; exit 1; }
  sleep 0.3
}

cd "$work/music"
"$here/wavemill-shell" a NA first.flac second.m4a &
pid=$!
main=$(xdotool search --sync --onlyvisible --name "^Wavemill 2003$" | head -1)
eval "$(xdotool getwindowgeometry --shell "$main")"
menu=$(( HEIGHT - 535 ))
[ "$WIDTH" -eq 360 ] || { echo "FAIL: window is $WIDTH wide"; exit 1; }
sleep 1
shot newformats-listed

xdotool mousemove --window "$main" $(point 142 460) click 1
xdotool mousemove --window "$main" $(point 301 450) click 1
answer_completion
xdotool mousemove --window "$main" $(point 83 460) click 1
sleep 0.3
shot newformats-flac-chosen
xdotool mousemove --window "$main" $(point 301 450) click 1
answer_completion

xdotool windowfocus --sync "$main" key alt+f x
for _ in $(seq 1 50); do kill -0 $pid 2>/dev/null || break; sleep 0.2; done
if kill -0 $pid 2>/dev/null; then echo "FAIL: program still running"; kill $pid; exit 1; fi
wait $pid
DRIVE
export work here
timeout 120 xvfb-run -a -s "-screen 0 800x700x24" bash "$work/drive.sh"

fail=0
check() { # output codec
  local out=$1 codec=$2 got dur title
  [ -f "$out" ] || { echo "FAIL: $out missing"; fail=1; return; }
  got=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 "$out")
  [ "$got" = "$codec" ] || { echo "FAIL: $out is $got"; fail=1; }
  dur=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out")
  awk -v d="$dur" 'BEGIN { exit !(d > 1.97 && d < 2.1) }' || { echo "FAIL: $out lasts $dur s"; fail=1; }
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
