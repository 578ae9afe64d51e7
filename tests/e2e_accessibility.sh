#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The windows as a screen reader finds them, through AT-SPI on a private
# session bus: every picture button a push button with a name and a press
# action, the tag panel's boxes named by their labels, the fold-out headers
# buttons that tell whether they are open, the conversion window's gauges and
# buttons named, the focus on one of its buttons, no markup anywhere; Escape in
# the conversion window aborts the batch.
# $1: the wavemill program.
if [ -z "${WAVEMILL_E2E_BUS:-}" ]; then
  # The session bus keeps its files in folders of its own, not the user's.
  bus_home=$(mktemp -d /tmp/wavemill-bus-XXXXXX)
  mkdir -m 700 "$bus_home/run"
  status=0
  env WAVEMILL_E2E_BUS=1 HOME="$bus_home" XDG_RUNTIME_DIR="$bus_home/run" XDG_CONFIG_HOME="$bus_home/config" \
    XDG_DATA_HOME="$bus_home/data" XDG_CACHE_HOME="$bus_home/cache" dbus-run-session -- bash "$0" "$@" || status=$?
  rm -rf "$bus_home"
  exit $status
fi
source "$(dirname "$0")/lib_e2e.sh"
here=$(dirname "$(readlink -f "$1")")
check="/usr/bin/python3 $(dirname "$(readlink -f "$0")")/atspi_check.py"
start_display 800x700x24
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
bus=$!
trap 'kill $bus 2>/dev/null || true; e2e_cleanup' EXIT

work=$E2E_HOME
mkdir -p "$work/music"
names=()
# Long enough as Ogg Vorbis files, one at a time, that the conversion window stays while
# it is read: the program may use one processor, and converts one item at once.
for n in $(seq 1 12); do tone "$work/music/t$n.wav" 60; names+=("t$n.wav"); done
cd "$work/music"
taskset -c "$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')" "$here/wavemill-shell" a NA "${names[@]}" &
pid=$!
find_main

$check main
$check press "Edit ID3 Tags"
$check expanded "Edit ID3 Tags"

$check press OGG Toggle
$check press "Convert"
wait_window "^[0-9][0-9]% - [0-9][0-9]%\.$" 60 >/dev/null
$check convert
# The keyboard is in the conversion window already: Escape alone aborts.
xdotool key Escape
$check message "Conversion Aborted."
box=$(wait_window "^Wavemill 2003$" 30)
for w in $(program_windows); do [ "$w" != "$main" ] && box=$w; done
xdotool windowfocus --sync "$box" key Return
exit_program $pid
echo "accessibility: passed"
