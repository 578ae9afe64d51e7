#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The outputs of a fixed set of sources, to every target, through mode c, as
# md5 sums: the conversion path may be rebuilt, its outputs must stay the same
# bytes. Ogg pages (OGG and Opus outputs) are compared with their serial number
# and CRC blanked, and the Vorbis comment's encoding time too.
#
#   identity_outputs.sh WAVEMILL             compares with identity_outputs.md5
#   identity_outputs.sh WAVEMILL record FILE writes the sums to FILE
set -euo pipefail
WAVEMILL=$(readlink -f "$1")
MODE=${2:-compare}
EXPECTED=${3:-$(dirname "$(readlink -f "$0")")/identity_outputs.md5}

work=$(mktemp -d /tmp/wavemill-identity-XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=offscreen WAVEMILL_MESSAGES=stderr
export SDL_AUDIODRIVER=dummy LC_ALL=C
mkdir -p "$XDG_CONFIG_HOME/wavemill" "$work/src"

# Sources: a few seconds of two tones, every kind the program reads, mono and
# stereo, 8 and 16 bit, several rates, a 5.1 one and some with tags.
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
make_src m3s.mp3 3 44100 2 -c:a libmp3lame -b:a 128k -metadata title=Tone -metadata artist=Maker
make_src m3m.mp3 2 22050 1 -c:a libmp3lame -b:a 64k
make_src vs.ogg 3 48000 2 -c:a libvorbis -q:a 3 -metadata title=Vorbis -metadata album=Disc
make_src wmas.wma 3 44100 2 -c:a wmav2 -b:a 128k
make_src fm.flac 2 32000 1 -c:a flac -metadata artist=Flac
make_src os.opus 2 48000 2 -c:a libopus -b:a 96k
make_src as.aiff 2 44100 2 -c:a pcm_s16be
make_src am.m4a 2 44100 2 -c:a aac -b:a 128k

# Settings: match the source's quality, outputs in one folder per target.
settings() {
  python3 - "$XDG_CONFIG_HOME/wavemill/wvm.cfg" "$1" <<'PY'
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

# The bytes compared: Ogg pages with serial number and CRC blanked, and the
# encoding time of the Vorbis comment header.
sum_of() {
  python3 - "$1" <<'PY'
import hashlib, re, sys
data = bytearray(open(sys.argv[1], 'rb').read())
if data[:4] == b'OggS':
    pos = 0
    while pos + 27 <= len(data) and data[pos:pos + 4] == b'OggS':
        data[pos + 14:pos + 18] = b'\0' * 4
        data[pos + 22:pos + 26] = b'\0' * 4
        segs = data[pos + 26]
        pos += 27 + segs + sum(data[pos + 27:pos + 27 + segs])
    at = data.find(b'\x03vorbis')
    if at >= 0:
        end = min(len(data), at + 4096)
        data[at:end] = re.sub(rb'\d\d:\d\d:\d\d', b'00:00:00', bytes(data[at:end]))
print(hashlib.md5(data).hexdigest())
PY
}

result=$work/sums
: > "$result"
for target in WAV MP3 WMA OGG FLAC OPUS; do
  out=$work/out-$target
  mkdir -p "$out"
  settings "$out/"
  { printf 'DestFormat=%s\n' "$target"; for f in "$work"/src/*; do printf '%s\n' "$f"; done; } \
    > "$XDG_CONFIG_HOME/wavemill/fns"
  status=0
  "$WAVEMILL" c 2>"$work/messages-$target" || status=$?
  echo "$target status $status" >> "$result"
  for f in "$out"/*; do
    [ -e "$f" ] || continue
    echo "$target $(basename "$f") $(sum_of "$f")" >> "$result"
  done
done

if [ "$MODE" = record ]; then
  cp "$result" "$EXPECTED"
  echo "recorded $(wc -l < "$result") lines in $EXPECTED"
  exit 0
fi
if ! diff -u "$EXPECTED" "$result"; then
  echo "FAIL: outputs differ from $EXPECTED" >&2
  for t in WAV MP3 WMA OGG FLAC OPUS; do sed "s|$work|WORK|g" "$work/messages-$t" >&2; done
  exit 1
fi
echo "PASS: $(grep -vc ' status ' "$result") outputs as recorded"
