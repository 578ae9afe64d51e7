#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The desktop's own ways, on a session bus of the test's own: under a GTK
# desktop the add-files dialog is the desktop's chooser, and what is chosen
# there reaches the desktop's recent files; a batch sent to the background
# tells its end by a desktop notification where a notification service runs,
# and by the completion message where none does or the window is in sight.
# $1: the wavemill program.
source "$(dirname "$0")/lib_e2e.sh"
# The session bus, started in the test's own folders: what it starts on
# demand (the accessibility bus, settings) keeps to them too.
dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$E2E_HOME/bus.address" 4>"$E2E_HOME/bus.pid" ||
  fail "no session bus"
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$E2E_HOME/bus.address")
trap 'kill "$(cat "$E2E_HOME/bus.pid")" 2>/dev/null; e2e_cleanup' EXIT
here=$(dirname "$(readlink -f "$1")")
start_display 1600x1200x24
mkdir -p "$E2E_HOME/music"
tone "$E2E_HOME/music/one.wav" 1 -ac 2
# A GTK desktop; its settings kept in memory, off the user's.
export XDG_CURRENT_DESKTOP=GNOME GSETTINGS_BACKEND=memory

"$1" &
pid=$!
find_main

# Insert opens the chooser: the desktop's, with its places and recent files.
xdotool windowfocus --sync "$main" key Insert
dialog=$(wait_window "^Choose files to convert$" 30)
eval "$(xdotool getwindowgeometry --shell "$dialog")"
[ "$WIDTH" -gt 400 ] || fail "the chooser is $WIDTH wide"
xdotool windowfocus --sync "$dialog" key ctrl+l
xdotool type --delay 20 "$E2E_HOME/music/one.wav"
# Its Open button, at the bottom right, once the chooser has taken the name.
for _ in $(seq 100); do
  xdotool mousemove --window "$dialog" $((WIDTH - 50)) $((HEIGHT - 24)) click 1
  sleep 0.2
  xdotool search --onlyvisible --name "^Choose files to convert$" >/dev/null 2>&1 || break
done
xdotool search --onlyvisible --name "^Choose files to convert$" >/dev/null 2>&1 && fail "the chooser stays open"
wait_listed 1
recent=$XDG_DATA_HOME/recently-used.xbel
for _ in $(seq 300); do grep -qF "file://$E2E_HOME/music/one.wav" "$recent" 2>/dev/null && break; sleep 0.1; done
grep -qF "file://$E2E_HOME/music/one.wav" "$recent" 2>/dev/null || fail "the chosen file is not among the recent files"

notices=$E2E_HOME/notices.jsonl
service=
start_service() {
  /usr/bin/python3 "$(dirname "$0")/notify_service.py" "$notices" &
  service=$!
  for _ in $(seq 300); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null | grep -q 'boolean true' &&
      return 0
    sleep 0.1
  done
  fail "the notification service did not start"
}
stop_service() { kill "$service"; wait "$service" 2>/dev/null || true; }

# The conversion window (331 x 223) while it waits for the batch turn the test holds.
conversion_window() {
  local w
  for _ in $(seq 300); do
    for w in $(program_windows); do
      [ "$w" = "$main" ] && continue
      eval "$(xdotool getwindowgeometry --shell "$w")"
      [ "$WIDTH" -eq 331 ] && [ "$HEIGHT" -eq 223 ] && { echo "$w"; return 0; }
    done
    sleep 0.1
  done
  fail "no conversion window"
}
# Converts the list, sent to the background ($1 yes) or in sight; the batch
# waits for batch.lock until then.
convert() {
  exec 8>"$XDG_CONFIG_HOME/wavemill/batch.lock"
  flock 8
  click 301 450
  local conv rest hover now=$E2E_HOME/conv-now.png
  conv=$(conversion_window)
  if [ "$1" = yes ]; then
    rest=$E2E_HOME/conv-rest.png hover=$E2E_HOME/conv-hover.png
    wait_still "$conv" "$rest"
    # "Go on in the background"; the pointer leaving it shows its resting
    # picture again, so the click, which came before, has been taken.
    xdotool mousemove --window "$conv" 185 72
    for _ in $(seq 300); do import -window "$conv" "$hover"; same "$rest" "$hover" || break; sleep 0.1; done
    xdotool click 1 mousemove --window "$conv" 20 200
    for _ in $(seq 300); do import -window "$conv" "$now"; same "$hover" "$now" || break; sleep 0.1; done
    same "$hover" "$now" && fail "the conversion window does not take the pointer"
  fi
  exec 8>&-
}
main_back() {
  for _ in $(seq 300); do program_windows | grep -qx "$main" && return 0; sleep 0.1; done
  fail "the main window was not shown again"
}
# Only the main window is shown: no message box.
no_box() { [ "$(program_windows)" = "$main" ] || fail "a message box is shown: $(program_windows)"; }

# In the background with a notification service: a notice, no box.
start_service
convert yes
for _ in $(seq 300); do [ -s "$notices" ] && break; sleep 0.1; done
[ -s "$notices" ] || fail "no notification"
main_back
no_box
/usr/bin/python3 - "$notices" <<'PY' || fail "the notice: $(cat "$notices")"
import json, sys
n = json.loads(open(sys.argv[1]).readline())
assert n["summary"] == "Wavemill 2003" and n["app"] == "Wavemill 2003", n
assert n["body"].startswith("Conversion Completed."), n
assert n["icon"] == "wavemill" and n["hints"]["desktop-entry"] == "wavemill-build", n
PY
[ -f "$E2E_HOME/music/one1.wav" ] || fail "the batch made no output"

# In sight, the service running: the completion message, no notice.
: >"$notices"
convert no
answer_completion 1
[ -s "$notices" ] && fail "a notice for a batch in sight: $(cat "$notices")"

# In the background without a service: the completion message.
stop_service
convert yes
answer_completion 2
exit_program $pid
echo PASS
