#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Launches on a loaded desktop: fifty at once whose programs start slowly,
# beside two busy loops, each converting its own file exactly once and ending
# with a true status; a launch to a stopped window says so and keeps its list,
# and a signal ends its wait at once; a peer that trickles bytes holds the
# window no longer than a few seconds.
source "$(dirname "$0")/lib_e2e.sh"
WAVEMILL=$1
BIN=$(dirname "$WAVEMILL")
export WAVEMILL_MESSAGES=stderr QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY
conf=$XDG_CONFIG_HOME/wavemill

# The script beside a program that starts up to 1.5 s late, as on a loaded desktop.
slow=$HOME/slow
mkdir -p "$slow"
cp "$BIN/wavemill-shell" "$slow/"
ln -s "$BIN/wavemill-info" "$slow/wavemill-info"
printf '#!/bin/sh\nsleep "0.$(($$ %% 16))"\nexec %q "$@"\n' "$WAVEMILL" > "$slow/wavemill"
chmod +x "$slow/wavemill"

src=$HOME/src
mkdir -p "$src"
tone "$src/t.wav" 0.2 -c:a pcm_s16le
for i in $(seq 0 49); do cp "$src/t.wav" "$src/t${i}x.wav"; done
rm "$src/t.wav"

busy=()
for _ in 1 2; do (while :; do :; done) & busy+=($!); done
pids=()
for i in $(seq 0 49); do
  timeout 300 "$slow/wavemill-shell" c WAV "$src/t${i}x.wav" > /dev/null 2> "$HOME/err$i.txt" &
  pids+=($!)
done
statuses=
for i in $(seq 0 49); do
  s=0; wait "${pids[$i]}" || s=$?
  [ $s = 0 ] || statuses+=" $i:$s"
done
kill "${busy[@]}"
[ -z "$statuses" ] || fail "launches ended with (launch:status)$statuses: $(cat "$HOME/err${statuses%%:*}.txt" 2>/dev/null)"
for i in $(seq 0 49); do
  [ -f "$src/t${i}x1.wav" ] || fail "t${i}x.wav was not converted: $(cat "$HOME/err$i.txt")"
  [ ! -e "$src/t${i}x11.wav" ] || fail "t${i}x.wav was converted twice"
  grep -q "Conversion Completed." "$HOME/err$i.txt" || fail "launch $i: $(cat "$HOME/err$i.txt")"
done
left=$(cd "$conf" && ls | grep '^fns' | grep -v '^fns.lock$' || true)
[ -z "$left" ] || fail "lists left behind: $left"

# A stopped window: the launch says so within a few seconds and keeps its list.
"$WAVEMILL" 2> "$HOME/window.txt" &
window=$!
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/wavemill/socket" ] && break; sleep 0.1; done
[ -S "$XDG_RUNTIME_DIR/wavemill/socket" ] || fail "the window does not listen for later starts"
kill -STOP $window
s=0; timeout 60 "$BIN/wavemill-shell" a NA "$src/t0x.wav" 2> "$HOME/err.txt" || s=$?
[ $s = 1 ] || fail "a launch to a stopped window exits $s: $(cat "$HOME/err.txt")"
grep -q "does not answer" "$HOME/err.txt" || fail "no word of the stopped window: $(cat "$HOME/err.txt")"
grep -qF "$conf/fns.kept" "$HOME/err.txt" || fail "the list is not named as kept: $(cat "$HOME/err.txt")"
grep -qF "$src/t0x.wav" "$conf/fns.kept" || fail "the kept list is not the launch's"
# SIGTERM and SIGINT end such a wait at once, the list kept.
for sig in TERM INT; do
  "$BIN/wavemill-shell" a NA "$src/t1x.wav" 2> "$HOME/err.txt" &
  launch=$!
  for _ in $(seq 50); do ls "$conf" | grep -q '^fns.taken' && break; sleep 0.1; done
  kill -$sig $launch
  for _ in $(seq 20); do kill -0 $launch 2>/dev/null || break; sleep 0.1; done
  kill -0 $launch 2>/dev/null && { kill -KILL $launch; fail "SIG$sig did not end the waiting launch"; }
  s=0; wait $launch || s=$?
  [ $s = $((128 + $(kill -l $sig))) ] || fail "the launch ended by SIG$sig exits $s"
  ls "$conf" | grep -q '^fns.taken' && fail "SIG$sig left the taken list orphaned"
  grep -qF "$conf/fns.kept" "$HOME/err.txt" || fail "SIG$sig: the list is not named as kept: $(cat "$HOME/err.txt")"
done
kill -CONT $window

# A peer that sends a byte a second is let go after a few seconds: a launch
# after it is still taken and answered.
/usr/bin/python3 - "$XDG_RUNTIME_DIR/wavemill/socket" <<'PY' &
import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
try:
    for _ in range(30):
        s.send(b"a")
        time.sleep(1)
except OSError:
    pass
PY
trickle=$!
sleep 0.5  # lets the trickling peer connect first; no result depends on it
s=0; timeout 60 "$WAVEMILL" 2> "$HOME/err.txt" || s=$?
[ $s = 0 ] || fail "a start behind a trickling peer exits $s: $(cat "$HOME/err.txt")"
kill $trickle 2>/dev/null || true
kill -TERM $window
s=0; wait $window || s=$?
[ $s = 143 ] || fail "the window ends with $s"
echo "PASS"
