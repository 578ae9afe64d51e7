#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What scripts see of the program: mode c's exit status (0 only when every item
# was converted in full), and SIGTERM / SIGINT ending it as File > Exit does.
source "$(dirname "$0")/lib_e2e.sh"
WAVEMILL=$1
start_display
export WAVEMILL_MESSAGES=stderr

src=$HOME/src
mkdir -p "$src"
tone "$src/good.wav" 1 -ac 2 -c:a pcm_s16le
lossy_source s44.mp3 "$src/cut.mp3"
truncate -s $(($(stat -c %s "$src/cut.mp3") / 2)) "$src/cut.mp3"
tone "$src/long.wav" 300 -ac 2 -c:a pcm_s16le
fns=$XDG_CONFIG_HOME/wavemill/fns

# Runs mode c on a job list; prints its exit status. $1: format, then the paths.
run_c() {
  local format=$1; shift
  { printf 'DestFormat=%s\r\n' "$format"; printf '%s\r\n' "$@"; } > "$fns"
  local status=0
  timeout 60 "$WAVEMILL" c 2> "$HOME/stderr.txt" || status=$?
  echo $status
}

[ "$(run_c WAV "$src/good.wav")" = 0 ] || fail "a full conversion does not exit 0"
[ "$(run_c WAV "$src/good.wav" "$src/missing.wav")" = 2 ] || fail "a skipped item does not exit 2"
grep -qF "$src/missing.wav" "$HOME/stderr.txt" || fail "the skipped item is not named"
[ "$(run_c MP3 "$src/cut.mp3")" = 2 ] || fail "a cut item does not exit 2"
grep -q "cut short" "$HOME/stderr.txt" || fail "the cut item is not named: $(cat "$HOME/stderr.txt")"
printf 'DestFormat=WAV\r\n' > "$fns"
status=0; timeout 60 "$WAVEMILL" c 2>/dev/null || status=$?
[ $status = 1 ] || fail "an empty job list exits $status, not 1"

# A signal during a batch (SIGHUP as SIGTERM): the item is closed valid, the program ends at once.
for sig in TERM INT HUP; do
  printf 'DestFormat=MP3\r\n%s\r\n' "$src/long.wav" > "$fns"
  rm -f "$src"/long*.mp3
  "$WAVEMILL" c 2> "$HOME/stderr.txt" &
  pid=$!
  # Written under a temporary name until whole.
  # Past a second of audio: a shorter output would be removed.
  for _ in $(seq 300); do [ "$(stat -c %s "$src/.long.mp3.part" 2>/dev/null || echo 0)" -gt 100000 ] && break; sleep 0.1; done
  [ "$(stat -c %s "$src/.long.mp3.part" 2>/dev/null || echo 0)" -gt 100000 ] || fail "the MP3 output did not start"
  kill -$sig $pid
  status=0
  for _ in $(seq 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  kill -0 $pid 2>/dev/null && { kill -KILL $pid; fail "SIG$sig did not end mode c"; }
  wait $pid || status=$?
  expected=$((128 + $(kill -l $sig)))
  [ $status = $expected ] || fail "mode c ended by SIG$sig exits $status, not $expected"
  grep -q "Conversion Aborted." "$HOME/stderr.txt" || fail "SIG$sig: no abort message"
  ffmpeg -v error -xerror -i "$src/long.mp3" -f null - || fail "SIG$sig left a damaged MP3"
done

# The main window: a signal saves the settings and ends the program. A quality
# level out of range is saved as the highest one, so the file shows the save.
python3 - "$XDG_CONFIG_HOME/wavemill/wvm.cfg" <<'PY'
import struct, sys
rec = bytearray(536)
struct.pack_into('<iii', rec, 0, 1, 99, 1)
open(sys.argv[1], 'wb').write(rec)
PY
"$WAVEMILL" 2> "$HOME/stderr.txt" &
pid=$!
wait_window "^Wavemill 2003$" 30 >/dev/null
kill -TERM $pid
for _ in $(seq 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { kill -KILL $pid; fail "SIGTERM did not end the main window"; }
status=0; wait $pid || status=$?
[ $status = 143 ] || fail "the main window ended by SIGTERM exits $status"
level=$(python3 -c "import struct,sys; print(struct.unpack_from('<i', open(sys.argv[1],'rb').read(), 4)[0])" \
  "$XDG_CONFIG_HOME/wavemill/wvm.cfg")
[ "$level" = 15 ] || fail "settings were not saved on SIGTERM (quality level $level): $(cat "$HOME/stderr.txt")"
echo "PASS"
