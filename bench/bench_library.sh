#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A library of LIBRARY_FILES short WAV files (default 10000) in 100-file album
# folders: adding it (walk and probes; peak memory for the whole and for half,
# which stays flat), converting it to Opus with both cores in mode c, the
# tree kept, against `find | xargs -P 2 ffmpeg` with libopus at the same rate
# on the same files, and a second run with "Skip up-to-date outputs" against
# one stat a source file.
# Runs niced (the machine may be shared) and prints the load before and after,
# as the figures are one run's. $1: the build folder.
set -euo pipefail
renice -n 10 $$ > /dev/null
BUILD=$1
WAVEMILL=$BUILD/wavemill
FILES=${LIBRARY_FILES:-10000}
work=$(mktemp -d /tmp/wavemill-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=offscreen WAVEMILL_MESSAGES=stderr
conf=$XDG_CONFIG_HOME/wavemill
mkdir -p "$conf"
echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=1" -ac 2 -c:a pcm_s16le "$work/tone.wav"

lib=$work/lib
/usr/bin/python3 - "$work/tone.wav" "$lib" "$FILES" <<'PY'
import os, shutil, sys
tone, lib, files = sys.argv[1], sys.argv[2], int(sys.argv[3])
for i in range(files):
    d = f"{lib}/Artist{i // 1000}/Album{i // 100}"
    if i % 100 == 0:
        os.makedirs(d)
    shutil.copyfile(tone, f"{d}/{i % 100 + 1} track.wav")
PY
half=$lib/Artist0
[ "$FILES" -ge 2000 ] && half=$(mktemp -d "$work/half-XXXX") && for a in $(seq 0 $((FILES / 2000 - 1))); do
  ln -s "$lib/Artist$a" "$half/Artist$a"; done

peak() { /usr/bin/time -f '%e %M' -o "$work/time" "$@" > "$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
  read -r secs kb < "$work/time"; }
peak "$BUILD/bench_library" "$lib"
printf 'adding %d files: %s; %.1f s, peak memory %.1f MB\n' "$FILES" "$(cat "$work/log")" "$secs" "$(echo "$kb / 1024" | bc -l)"
peak "$BUILD/bench_library" "$half"
printf 'adding half of them: %s; peak memory %.1f MB\n' "$(cat "$work/log")" "$(echo "$kb / 1024" | bc -l)"

# Settings: quality level 10 (112 kbit/s), "Store in this folder" $work/out, Opus.
python3 - "$conf/wvm.cfg" "$work/out" <<'PY'
import struct, sys
folder = sys.argv[2].encode()
sys.stdout.flush()
open(sys.argv[1], "wb").write(struct.pack("<iii256sii256sBBBB", 1, 10, 0, bytes([len(folder)]) + folder,
                                          5, 0, b"\0", 0, 0, 0, 0))
PY
printf '[output]\nkeepFolders=true\nskipUpToDate=true\n' > "$conf/wavemill.conf"

convert() { printf 'DestFormat=OPUS\n%s\n' "$lib" > "$conf/fns"; peak "$WAVEMILL" c; }
echo "load before wavemill c: $(cut -d' ' -f1-3 /proc/loadavg)"
convert
ours=$secs
made=$(find "$work/out" -name '*.opus' | wc -l)
[ "$made" = "$FILES" ] || { echo "mode c made $made outputs of $FILES" >&2; exit 1; }
rate=$(ffprobe -v error -show_entries format=bit_rate -of csv=p=0 "$work/out/Artist0/Album0/1 track.opus")

# Its outputs mirror the tree under ff, made beforehand: one ffmpeg a file, no
# shell. LIBRARY_PEERS=0 leaves this out (for the larger libraries).
if [ "${LIBRARY_PEERS:-1}" != 0 ]; then
  (cd "$lib" && find . -type d -exec mkdir -p "$work/ff$lib/{}" \;)
  echo "load before xargs: $(cut -d' ' -f1-3 /proc/loadavg)"
  start=$(date +%s.%N)
  find "$lib" -name '*.wav' -print0 | xargs -0 -P 2 -I{} ffmpeg -v error -nostdin -y -i {} -c:a libopus -b:a 112k "$work/ff{}.opus"
  theirs=$(echo "$(date +%s.%N) - $start" | bc -l)
  made=$(find "$work/ff" -name '*.opus' | wc -l)
  [ "$made" = "$FILES" ] || { echo "ffmpeg made $made outputs of $FILES" >&2; exit 1; }
fi

convert
again=$secs
grep -q "$FILES up to date" "$work/log" || { echo "the second run did not skip every file: $(tail -3 "$work/log")" >&2; exit 1; }
# The least a re-run can do: walk the tree and look at each source once.
start=$(date +%s.%N)
find "$lib" -name '*.wav' -print0 | xargs -0 stat --printf='' > /dev/null
stats=$(echo "$(date +%s.%N) - $start" | bc -l)
[ "${LIBRARY_PEERS:-1}" != 0 ] &&
  printf 'to Opus (ours at %s bit/s in the file): wavemill c %.1f s, xargs -P 2 ffmpeg %.1f s: %.2f of its time\n' \
    "$rate" "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)"
printf '%d files to Opus: first run %.1f s; second run, every output up to date: %.1f s, %.3f of the first\n' \
  "$FILES" "$ours" "$again" "$(echo "$again / $ours" | bc -l)"
printf 'one stat a source (find | xargs stat): %.2f s; the second run takes %.1f times that\n' \
  "$stats" "$(echo "$again / $stats" | bc -l)"
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
