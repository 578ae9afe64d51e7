#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Launches as scripts and file managers make them: the options of the three
# commands, exit statuses that say what happened, mode c without a display,
# and launches that come at once, each list converted exactly once.
source "$(dirname "$0")/lib_e2e.sh"
WAVEMILL=$1
BIN=$(dirname "$WAVEMILL")
SHELLCMD=$BIN/wavemill-shell
INFO=$BIN/wavemill-info
export WAVEMILL_MESSAGES=stderr
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
fns=$XDG_CONFIG_HOME/wavemill/fns

# status COMMAND...: runs it, prints its exit status; output in out.txt / err.txt.
status() { local s=0; timeout 60 "$@" > "$HOME/out.txt" 2> "$HOME/err.txt" || s=$?; echo $s; }

version=$("$WAVEMILL" --version)
[[ $version =~ ^wavemill\ [0-9]+\.[0-9]+ ]] || fail "wavemill --version: $version"
for cmd in "$WAVEMILL" "$INFO" "$SHELLCMD"; do
  name=$(basename "$cmd")
  [ "$(status "$cmd" --help)" = 0 ] || fail "$name --help: $(cat "$HOME/err.txt")"
  grep -q "^Usage: $name" "$HOME/out.txt" || fail "$name --help gives no usage"
  [ ! -s "$HOME/err.txt" ] || fail "$name --help writes to standard error"
  [ "$(status "$cmd" --version)" = 0 ] || fail "$name --version fails"
  [ "$(cat "$HOME/out.txt")" = "$name ${version#wavemill }" ] || fail "$name --version: $(cat "$HOME/out.txt")"
  [ "$(status "$cmd" --no-such-option)" = 2 ] || fail "$name: an unknown option does not exit 2"
  grep -q "^Usage: $name" "$HOME/err.txt" || fail "$name: no usage on standard error for an unknown option"
  [ ! -s "$HOME/out.txt" ] || fail "$name: an unknown option writes to standard output"
done
grep -q "FLAC or OPUS" <("$SHELLCMD" --help) || fail "wavemill-shell's usage does not list every target"

# The window needs a display: without one, a message and status 1, not an abort.
[ "$(status "$WAVEMILL")" = 1 ] || fail "the window without a display does not exit 1"
grep -q "no display" "$HOME/err.txt" || fail "no message without a display: $(cat "$HOME/err.txt")"

# Nothing done is not 0, and the message names what was looked for.
rm -f "$fns"
export QT_QPA_PLATFORM=offscreen
[ "$(status "$WAVEMILL" a)" = 1 ] || fail "mode a without a job list does not exit 1"
grep -qF "$fns" "$HOME/err.txt" || fail "mode a does not name the job list: $(cat "$HOME/err.txt")"
[ "$(status "$WAVEMILL" r Q:)" = 1 ] || fail "r Q: does not exit 1"
grep -q "Looked for: Q:" "$HOME/err.txt" || fail "r Q: does not name the drive: $(cat "$HOME/err.txt")"
[ "$(status "$WAVEMILL" r /no/such.cue)" = 1 ] || fail "r /no/such.cue does not exit 1"
unset QT_QPA_PLATFORM

src=$HOME/src
mkdir -p "$src"
for i in 0 1 2 3 4 5 6 7 8 9; do tone "$src/t$i.wav" 0.2 -c:a pcm_s16le; done

# wavemill-shell: format words in any case; a name holding a line break is refused.
[ "$(status "$SHELLCMD" c wav "$src/t0.wav")" = 0 ] || fail "wavemill-shell c wav: $(cat "$HOME/err.txt")"
[ -f "$src/t01.wav" ] || fail "mode c without a display converted nothing"
rm -f "$src/t01.wav"
[ "$(status "$SHELLCMD" c MP3 "$src/t0.wav" "$src/a
b.wav")" = 2 ] || fail "a name with a line feed does not exit 2"
grep -q "line break" "$HOME/err.txt" || fail "the name with a line feed is not reported"
[ ! -e "$src/t0.mp3" ] || fail "a refused launch converted"

# A folder stands for the music under it, however deep.
mkdir -p "$HOME/lib/Artist/Album"
tone "$HOME/lib/Artist/Album/01 deep.wav" 0.2 -c:a pcm_s16le
tone "$HOME/lib/top.wav" 0.2 -c:a pcm_s16le
[ "$(status "$SHELLCMD" c WAV "$HOME/lib")" = 0 ] || fail "wavemill-shell c WAV FOLDER: $(cat "$HOME/err.txt")"
[ -f "$HOME/lib/Artist/Album/01 deep1.wav" ] && [ -f "$HOME/lib/top1.wav" ] || fail "a folder's music was not converted"

# Ten launches within 100 ms: each file converted exactly once, each launch exits 0.
pids=()
for i in 0 1 2 3 4 5 6 7 8 9; do
  timeout 120 "$SHELLCMD" c WAV "$src/t$i.wav" 2> "$HOME/err$i.txt" &
  pids+=($!)
  sleep 0.01
done
for i in 0 1 2 3 4 5 6 7 8 9; do
  s=0; wait "${pids[$i]}" || s=$?
  [ $s = 0 ] || fail "launch $i exits $s: $(cat "$HOME/err$i.txt")"
done
for i in 0 1 2 3 4 5 6 7 8 9; do
  [ -f "$src/t${i}1.wav" ] || fail "t$i.wav was not converted"
  [ ! -e "$src/t${i}11.wav" ] || fail "t$i.wav was converted twice"
done
[ ! -e "$fns" ] || fail "a job list was left behind"

# One window per user: later starts hand their files to the running one and end.
export QT_QPA_PLATFORM=offscreen
"$WAVEMILL" 2> "$HOME/primary.txt" &
primary=$!
for _ in $(seq 300); do [ -S "$XDG_RUNTIME_DIR/wavemill/socket" ] && break; sleep 0.1; done
[ -S "$XDG_RUNTIME_DIR/wavemill/socket" ] || fail "the window does not listen for later starts"
pids=()
for i in 0 1 2 3 4; do timeout 60 "$SHELLCMD" a NA "$src/t$i.wav" 2> "$HOME/err$i.txt" & pids+=($!); sleep 0.01; done
for i in 0 1 2 3 4; do
  s=0; wait "${pids[$i]}" || s=$?
  [ $s = 0 ] || fail "add launch $i exits $s: $(cat "$HOME/err$i.txt")"
done
[ "$(status "$WAVEMILL")" = 0 ] || fail "a second window start does not end with 0"
[ "$(status "$WAVEMILL" r Q:)" = 1 ] || fail "a drive that is not there, handed over, does not exit 1"
grep -q "Looked for: Q:" "$HOME/primary.txt" || fail "the running window does not name the drive"
kill -0 $primary 2>/dev/null || fail "the running window ended"
[ ! -e "$fns" ] || fail "a job list was left behind by the add launches"
kill -TERM $primary
s=0; wait $primary || s=$?
[ $s = 143 ] || fail "the running window ends with $s"

# A mode c launch while the window converts with its own button waits for that
# batch: it ends only after the window's batch has completed.
unset QT_QPA_PLATFORM
start_display 800x700x24
tone "$src/long.wav" 300 -ac 2
tone "$src/q.wav" 0.2 -c:a pcm_s16le
"$SHELLCMD" a NA "$src/long.wav" 2> "$HOME/window.txt" &
window=$!
find_main
click 83 438    # MP3
click 301 450   # convert
for _ in $(seq 600); do [ -e "$src/long.mp3" ] && break; sleep 0.1; done
[ -e "$src/long.mp3" ] || fail "the window's batch did not start"
grep -q "Conversion Completed" "$HOME/window.txt" && fail "the window's batch ended too soon to test against"
timeout 120 "$SHELLCMD" c WAV "$src/q.wav" 2> "$HOME/queued.txt" &
queued=$!
s=0; wait $queued || s=$?
grep -q "Conversion Completed" "$HOME/window.txt" || fail "a mode c batch ran beside the window's batch"
[ $s = 0 ] || fail "the queued launch exits $s: $(cat "$HOME/queued.txt")"
[ -f "$src/q1.wav" ] || fail "the queued launch converted nothing"
exit_program $window
echo "PASS"
