# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by the end-to-end tests: a private home, a virtual display, waiting
# for windows, and the main window's clicks and messages. Sourced, not run.
set -euo pipefail

E2E_HOME=$(mktemp -d /tmp/wavemill-e2e-XXXXXX)
# Settings, menu entries, caches: nothing of the user's is read or written.
export HOME=$E2E_HOME XDG_CONFIG_HOME=$E2E_HOME/config XDG_DATA_HOME=$E2E_HOME/data XDG_CACHE_HOME=$E2E_HOME/cache
# The running program's socket is per user: each test has a runtime folder of its own.
export XDG_RUNTIME_DIR=$E2E_HOME/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
# No test plays to the machine's sound output.
export SDL_AUDIODRIVER=dummy
mkdir -p "$XDG_CONFIG_HOME/wavemill" "$HOME/Music"
E2E_XVFB_PID=
e2e_cleanup() {
  [ -n "$E2E_XVFB_PID" ] && kill "$E2E_XVFB_PID" 2>/dev/null || true
  rm -rf "$E2E_HOME"
}
trap e2e_cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Starts Xvfb and exports DISPLAY; $1 may give the size of screen 0, further
# arguments go to Xvfb (more screens). Xvfb takes a free display number itself
# and tells it when it accepts connections: tests started at the same moment
# never share a display, where one test's clicks and keys would reach the
# other's windows.
start_display() {
  local screen=${1:-1024x768x24} n=
  [ $# -gt 0 ] && shift
  local told=$E2E_HOME/display-number
  : > "$told"
  Xvfb -displayfd 3 -screen 0 "$screen" "$@" -nolisten tcp 3>"$told" >/dev/null 2>&1 &
  E2E_XVFB_PID=$!
  for _ in $(seq 300); do
    n=$(head -n 1 "$told")
    if [ -n "$n" ]; then
      export DISPLAY=:$n
      xdpyinfo >/dev/null 2>&1 && return 0
    fi
    kill -0 "$E2E_XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  fail "no display could be started"
}

# Prints the id of the newest visible window whose name matches, waiting up to $2 seconds.
wait_window() {
  local name=$1 secs=${2:-60} ids
  for _ in $(seq $((secs * 5))); do
    ids=$(xdotool search --onlyvisible --name "$name" 2>/dev/null || true)
    if [ -n "$ids" ]; then echo "$ids" | tail -n 1; return 0; fi
    sleep 0.2
  done
  fail "window '$name' did not appear"
}

tone() { # path seconds codec-args...
  local path=$1 secs=$2; shift 2
  ffmpeg -v error -y -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$secs" "$@" "$path"
}

# A kept lossy source of tests/data/lossy (see its README), never encoded here:
# what is decoded from it is then the same on any processor. Further arguments
# go to ffmpeg, which copies the packets with them (tags).
lossy_source() { # name path [ffmpeg-args...]
  local fixture=$(dirname "${BASH_SOURCE[0]}")/data/lossy/$1 path=$2; shift 2
  if [ $# -eq 0 ]; then cp "$fixture" "$path"
  else ffmpeg -v error -y -i "$fixture" -map 0 -c copy "$@" "$path"; fi
}

# Whether two pictures are the same, pixel for pixel.
same() { [ "$(compare -metric AE "$1" "$2" null: 2>&1 || true)" = 0 ]; }

# Waits until the picture of window $1 holds still (two in a row the same) and
# leaves it in $2.
wait_still() {
  local prev=$E2E_HOME/still.png
  import -window "$1" "$prev"
  for _ in $(seq 100); do
    sleep 0.1
    import -window "$1" "$2"
    same "$prev" "$2" && return 0
    mv "$2" "$prev"
  done
  fail "the window does not hold still"
}

# A screenshot of the display, kept in $WAVEMILL_SHOTS when that is set, once
# the windows have painted (it holds still).
shot() { [ -z "${WAVEMILL_SHOTS:-}" ] || wait_still root "$WAVEMILL_SHOTS/$1.png"; }

# The visible windows that bear the program's caption.
program_windows() { xdotool search --onlyvisible --name "^Wavemill 2003$" 2>/dev/null || true; }

# Waits for the main window and takes its id into $main and the height of its
# menu bar into $menu: points are given in the client area (360 x 535) below it.
find_main() {
  main=$(wait_window "^Wavemill 2003$" "${1:-60}")
  eval "$(xdotool getwindowgeometry --shell "$main")"
  menu=$((HEIGHT - 535))
  [ "$WIDTH" -eq 360 ] || fail "the main window is $WIDTH wide"
}
click() { xdotool mousemove --window "$main" "$1" $(($2 + menu)) click 1; }

# Clicks at $1 $2 (further arguments go to xdotool's click: --repeat 2 for a
# double click) where the click changes the window, and waits until it shows
# the change: the pointer is brought there first, and the picture with its
# hover is taken once it holds still.
click_seen() {
  local x=$1 y=$2 before=$E2E_HOME/click-before.png now=$E2E_HOME/click-now.png
  shift 2
  xdotool mousemove --window "$main" "$x" $((y + menu))
  wait_still "$main" "$before"
  xdotool click "$@" 1
  for _ in $(seq 300); do
    import -window "$main" "$now"
    same "$before" "$now" || return 0
    sleep 0.1
  done
  fail "a click at $x, $y changed nothing in the window"
}

# Waits until the list shows $1 items: its row $1 holds text.
wait_listed() {
  local row=$(($1 - 1))
  for _ in $(seq 300); do
    [ "$(import -window "$main" -crop "260x16+34+$((97 + 18 * row + menu))" -colorspace Gray \
          -format '%[fx:minima<0.4]' info:)" = 1 ] && return 0
    sleep 0.1
  done
  fail "the list does not show $1 items"
}

# The completion message: a window of the program's caption that is neither the
# main window nor the conversion window (331 x 223). Answered with Return; the
# main window comes back. $1, when given, names its screenshot.
answer_completion() {
  local box="" w
  for _ in $(seq 150); do
    for w in $(program_windows); do
      [ "$w" = "$main" ] && continue
      eval "$(xdotool getwindowgeometry --shell "$w")"
      [ "$WIDTH" -eq 331 ] && [ "$HEIGHT" -eq 223 ] && continue
      box=$w
    done
    [ -n "$box" ] && break
    sleep 0.2
  done
  [ -n "$box" ] || { shot nomessage; fail "no completion message"; }
  shot "completed${1:-}"
  xdotool windowfocus --sync "$box" key Return
  # The main window is back, alone: the message and the conversion window are gone.
  for _ in $(seq 150); do [ "$(program_windows)" = "$main" ] && break; sleep 0.2; done
  [ "$(program_windows)" = "$main" ] || fail "the main window was not shown again alone"
}

# File > Exit closes the window, and the program $1 ends.
exit_program() {
  xdotool windowfocus --sync "$main" key alt+f x
  for _ in $(seq 150); do kill -0 "$1" 2>/dev/null || break; sleep 0.2; done
  if kill -0 "$1" 2>/dev/null; then kill "$1"; fail "the program still runs after File > Exit"; fi
  wait "$1"
}
