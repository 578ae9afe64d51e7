#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The outputs of a fixed set of sources, to every target, through mode c: the
# conversion path may be rebuilt, its outputs must stay the same. What is
# compared holds on any processor (identity_outputs.py): md5 sums of lossless
# outputs decoded by integer code; headers, tags, lengths and the decoded audio
# within a tolerance for the rest.
#
#   identity_outputs.sh WAVEMILL             compares with identity_outputs.expected
#   identity_outputs.sh WAVEMILL record FILE writes the facts to FILE
set -euo pipefail
WAVEMILL=$(readlink -f "$1")
MODE=${2:-compare}
here=$(dirname "$(readlink -f "$0")")
EXPECTED=${3:-$here/identity_outputs.expected}

work=$(mktemp -d /tmp/wavemill-identity-XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data \
  XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime
export QT_QPA_PLATFORM=offscreen WAVEMILL_MESSAGES=stderr SDL_AUDIODRIVER=dummy LC_ALL=C
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$work/src"
mkdir -m 0700 "$XDG_RUNTIME_DIR"

# Lossless sources: a few seconds of two tones, mono and stereo, 8 and 16 bit,
# several rates, a 5.1 one and one with tags. FFmpeg's sine source and the
# channel mapping are integer code, so these are the same bytes anywhere.
make_src() {  # name seconds rate channels ffmpeg-output-options...
  local name=$1 secs=$2 rate=$3 ch=$4
  shift 4
  ffmpeg -v error -nostdin -f lavfi -i "sine=frequency=440:sample_rate=$rate:duration=$secs" \
    -f lavfi -i "sine=frequency=660:sample_rate=$rate:duration=$secs" \
    -filter_complex "[0][1]amerge=inputs=2,pan=$( [ "$ch" = 1 ] && echo 'mono|c0=0.5*c0+0.5*c1' || \
      { [ "$ch" = 6 ] && echo '5.1|FL=c0|FR=c1|FC=c0|LFE=c1|BL=c0|BR=c1' || echo 'stereo|c0=c0|c1=c1'; })" \
    -fflags +bitexact -flags +bitexact "$@" "$work/src/$name"
}
make_src w16s.wav 3 44100 2 -c:a pcm_s16le
make_src w8m.wav 2 11025 1 -c:a pcm_u8
make_src w16m96.wav 2 96000 1 -c:a pcm_s16le
make_src w51.wav 2 48000 6 -c:a pcm_s16le
make_src fm.flac 2 32000 1 -c:a flac -metadata artist=Flac
make_src as.aiff 2 44100 2 -c:a pcm_s16be
# Lossy sources are fixed files (see data/identity/README): encoded here, their
# bytes would follow the processor's vector units.
cp "$here"/data/identity/*.{mp3,ogg,wma,opus,m4a} "$work/src/"

# Settings: match the source's quality, outputs in one folder per target. The
# targets run side by side, each with its own settings folder.
settings() {  # config-folder output-folder
  mkdir -p "$1/wavemill"
  /usr/bin/python3 - "$1/wavemill/wvm.cfg" "$2" <<'PY'
import struct, sys
rec = bytearray(536)
struct.pack_into('<iii', rec, 0, 0, 10, 0)
folder = sys.argv[2].encode()
rec[12] = len(folder)
rec[13:13 + len(folder)] = folder
rec[532:535] = bytes([0, 1, 0])
open(sys.argv[1], 'wb').write(rec)
PY
}

targets=(WAV MP3 WMA OGG FLAC OPUS)
pids=()
for target in "${targets[@]}"; do
  out=$work/out-$target config=$XDG_CONFIG_HOME/$target
  mkdir -p "$out"
  settings "$config" "$out/"
  { printf 'DestFormat=%s\n' "$target"; for f in "$work"/src/*; do printf '%s\n' "$f"; done; } \
    > "$config/wavemill/fns"
  XDG_CONFIG_HOME=$config "$WAVEMILL" c 2>"$work/messages-$target" &
  pids+=($!)
done
: > "$work/sums"
for i in "${!targets[@]}"; do
  status=0
  wait "${pids[$i]}" || status=$?
  echo "${targets[$i]} status $status" >> "$work/sums"
done

status=0
/usr/bin/python3 "$here/identity_outputs.py" "$work" "$EXPECTED" "$MODE" || status=$?
if [ "$status" -ne 0 ]; then
  for t in "${targets[@]}"; do sed "s|$work|WORK|g" "$work/messages-$t" >&2; done
  exit 1
fi
[ "$MODE" = record ] || echo "PASS: $(grep -vc ' status ' "$EXPECTED") outputs as recorded"
