#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Mode c killed (SIGKILL) or ended (SIGTERM) in the middle of an output, with
# up-to-date outputs skipped: the next run never takes the cut output for a
# finished one, converts it again into its own name and leaves no temporary file.
source "$(dirname "$0")/lib_e2e.sh"
WAVEMILL=$1
export WAVEMILL_MESSAGES=stderr
printf '[output]\nskipUpToDate=true\n' > "$XDG_CONFIG_HOME/wavemill/wavemill.conf"

src=$HOME/src
mkdir -p "$src"
tone "$src/long.wav" 300 -ac 2 -c:a pcm_s16le
fns=$XDG_CONFIG_HOME/wavemill/fns
job() { printf 'DestFormat=MP3\r\n%s\r\n' "$src/long.wav" > "$fns"; }
duration() { ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$1"; }

for sig in KILL TERM; do
  rm -f "$src"/*.mp3 "$src"/.*.part
  job
  "$WAVEMILL" c 2> "$HOME/stderr.txt" &
  pid=$!
  for _ in $(seq 300); do [ "$(stat -c %s "$src/.long.mp3.part" 2>/dev/null || echo 0)" -gt 200000 ] && break; sleep 0.1; done
  [ "$(stat -c %s "$src/.long.mp3.part" 2>/dev/null || echo 0)" -gt 200000 ] || fail "SIG$sig: the output did not start"
  kill -$sig $pid
  wait $pid || true
  if [ $sig = KILL ]; then
    # Nothing under the output's name looks finished.
    [ ! -s "$src/long.mp3" ] || fail "SIGKILL left a cut output under its final name"
  else
    grep -q "Conversion Aborted." "$HOME/stderr.txt" || fail "SIGTERM: no abort message"
    cut=$(duration "$src/long.mp3")
    awk "BEGIN { exit !($cut < 290) }" || fail "SIGTERM: the output is not cut ($cut s)"
  fi
  job
  status=0
  timeout 120 "$WAVEMILL" c 2> "$HOME/stderr.txt" || status=$?
  [ $status = 0 ] || fail "SIG$sig: the next run exits $status: $(cat "$HOME/stderr.txt")"
  grep -q "up to date" "$HOME/stderr.txt" && fail "SIG$sig: the cut output was taken as up to date"
  whole=$(duration "$src/long.mp3")
  awk "BEGIN { exit !($whole > 299) }" || fail "SIG$sig: the next run's output lasts $whole s"
  left=$(cd "$src" && ls -A | grep -v '^long\.wav$' || true)
  [ "$left" = long.mp3 ] || fail "SIG$sig: the folder holds: $left"
  # Now it is whole and recorded: the third run has nothing to do.
  job
  timeout 60 "$WAVEMILL" c 2> "$HOME/stderr.txt" || fail "SIG$sig: the third run failed"
  grep -q "1 up to date" "$HOME/stderr.txt" || fail "SIG$sig: the whole output was not kept: $(cat "$HOME/stderr.txt")"
done
echo "PASS"
