#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every benchmark; $1 is the build folder.
set -euo pipefail
BUILD=${1:-build}
here=$(dirname "$0")
# Every benchmark in a home of its own, whatever it sets itself: nothing of the
# user's settings, data, caches or running program is read or written.
home=$(mktemp -d /tmp/wavemill-bench-home-XXXXXX)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
  XDG_RUNTIME_DIR=$home/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
bash "$here/bench_convert_wav.sh" "$BUILD/wavemill"
"$BUILD/bench_cd"
"$BUILD/bench_riplog"
if [ -x "$BUILD/bench_probe" ]; then "$BUILD/bench_probe"; else echo "bench_probe: not built (TagLib missing)"; fi
if [ -x "$BUILD/bench_list" ]; then "$BUILD/bench_list"; else echo "bench_list: not built (TagLib missing)"; fi
bash "$here/bench_encode.sh" "$BUILD/wavemill"
bash "$here/bench_hires.sh" "$BUILD/wavemill"
bash "$here/bench_parallel.sh" "$BUILD"
bash "$here/bench_joblist.sh" "$BUILD/wavemill"
bash "$here/bench_library.sh" "$BUILD"
bash "$here/bench_hostile_tags.sh" "$BUILD/wavemill"
if [ -n "${OLD_WAVEMILL:-}" ]; then bash "$here/bench_builds.sh" "$OLD_WAVEMILL" "$BUILD/wavemill"; fi
