# Shared by the end-to-end tests: a private home, a virtual display, and
# waiting for windows. Sourced, not run.
set -euo pipefail

E2E_HOME=$(mktemp -d /tmp/wavemill-e2e-XXXXXX)
export HOME=$E2E_HOME XDG_CONFIG_HOME=$E2E_HOME/config
mkdir -p "$XDG_CONFIG_HOME/wavemill" "$HOME/Music"
E2E_XVFB_PID=
e2e_cleanup() {
  [ -n "$E2E_XVFB_PID" ] && kill "$E2E_XVFB_PID" 2>/dev/null || true
  rm -rf "$E2E_HOME"
}
trap e2e_cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Starts Xvfb on a free display and exports DISPLAY; $1 may give the screen's size.
start_display() {
  local n screen=${1:-1024x768x24}
  for n in $(seq 90 140); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] && continue
    Xvfb :$n -screen 0 "$screen" -nolisten tcp >/dev/null 2>&1 &
    E2E_XVFB_PID=$!
    export DISPLAY=:$n
    for _ in $(seq 50); do
      xdpyinfo >/dev/null 2>&1 && return 0
      sleep 0.1
    done
    kill "$E2E_XVFB_PID" 2>/dev/null || true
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
