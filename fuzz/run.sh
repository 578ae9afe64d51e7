#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every fuzz entry point for FUZZ_SECONDS (default 60) from a seed corpus
# of real files, and prints how many runs each survived. $1 is the build folder.
set -euo pipefail
BUILD=${1:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-60}
corpus=$BUILD/fuzz-corpus
mkdir -p "$corpus"/{id3v1,id3v2,mpegaudio,wmafile,oggvorbis,wavfile,flacfile,oggopus,mp4file,aifffile} "$BUILD/fuzz-crashes"
mkdir -p "$corpus"/{joblist,playlist,settings,cddbquery,cddbread,cdsheet,musicbrainz,decoder,accuraterip,ctdb,outputrecord}
seeds=$(mktemp -d /tmp/wavemill-fuzz-XXXXXX)
trap 'rm -rf "$seeds"' EXIT
ffmpeg -v error -f lavfi -i 'sine=duration=0.3' -ac 2 "$seeds/s.wav"
lame --quiet -b 128 --tt Title --ta Artist --tc Note --tg Rock "$seeds/s.wav" "$seeds/cbr.mp3"
lame --quiet -V 4 --id3v2-only --tt 'Second title' "$seeds/s.wav" "$seeds/vbr.mp3"
lame --quiet -m m --resample 22.05 -V 6 "$seeds/s.wav" "$seeds/mono.mp3"
oggenc -Q -t Title -a Artist -c comment=Note "$seeds/s.wav" -o "$seeds/s.ogg" 2>/dev/null
ffmpeg -v error -i "$seeds/s.wav" -c:a wmav2 -b:a 64k -metadata title=T -metadata album=A "$seeds/s.wma"
for f in cbr vbr mono; do
  head -c 4096 "$seeds/$f.mp3" > "$corpus/id3v2/$f"
  head -c 8192 "$seeds/$f.mp3" > "$corpus/mpegaudio/$f"
  tail -c 128 "$seeds/$f.mp3" > "$corpus/id3v1/$f"
done
head -c 16384 "$seeds/s.ogg" > "$corpus/oggvorbis/head"
cp "$seeds/s.ogg" "$corpus/oggvorbis/whole"
head -c 8192 "$seeds/s.wma" > "$corpus/wmafile/head"
head -c 4096 "$seeds/s.wav" > "$corpus/wavfile/head"

tags=(-metadata title=Title -metadata artist=Artist -metadata album=Album -metadata date=2003)
ffmpeg -v error -y -i "$seeds/s.wav" "${tags[@]}" -c:a flac "$corpus/flacfile/native.flac"
ffmpeg -v error -y -i "$seeds/s.wav" "${tags[@]}" -c:a flac -f ogg "$corpus/flacfile/ogg.oga"
ffmpeg -v error -y -i "$seeds/s.wav" "${tags[@]}" -c:a libopus -b:a 32k "$corpus/oggopus/s.opus"
ffmpeg -v error -y -i "$seeds/s.wav" "${tags[@]}" -c:a aac -b:a 32k -movflags +faststart "$corpus/mp4file/aac.m4a"
ffmpeg -v error -y -i "$seeds/s.wav" "${tags[@]}" -c:a alac "$corpus/mp4file/alac.m4a"
# The channel count from the AAC configuration: a mono stream, and a QuickTime
# sample entry (version 1) whose esds sits in a wave atom.
ffmpeg -v error -y -i "$seeds/s.wav" -ac 1 -c:a aac -b:a 32k "$corpus/mp4file/mono.m4a"
ffmpeg -v error -y -i "$seeds/s.wav" -ac 1 -c:a aac -b:a 32k -f mov "$corpus/mp4file/mono.mov"
# 3GPP texts: boxes of udta with a language code.
ffmpeg -v error -y -i "$seeds/s.wav" "${tags[@]}" -metadata genre=Rock -c:a aac -b:a 32k -ar 16000 -f 3g2 "$corpus/mp4file/s.3g2"
ffmpeg -v error -y -i "$seeds/s.wav" "${tags[@]}" -c:a pcm_s16be -write_id3v2 1 -id3v2_version 3 "$corpus/aifffile/s.aiff"

# Further tags and a small front cover, in each reader's own form.
ffmpeg -v error -y -f lavfi -i color=red:s=8x8 -frames:v 1 "$seeds/cover.png"
further=(-metadata track=3/12 -metadata disc=1/2 -metadata album_artist=Various -metadata composer=Writer
         -metadata REPLAYGAIN_TRACK_GAIN='-6.5 dB' -metadata 'MusicBrainz Album Id=abc')
picture=(-i "$seeds/cover.png" -map 0:a -map 1:v -c:v copy -disposition:v attached_pic)
ffmpeg -v error -y -i "$seeds/s.wav" "${picture[@]}" "${tags[@]}" "${further[@]}" -c:a libmp3lame -id3v2_version 3 "$seeds/further.mp3"
head -c 8192 "$seeds/further.mp3" > "$corpus/id3v2/further"
head -c 16384 "$seeds/further.mp3" > "$corpus/mpegaudio/further"
ffmpeg -v error -y -i "$seeds/s.wav" "${picture[@]}" "${tags[@]}" "${further[@]}" -c:a aac -b:a 32k "$corpus/mp4file/further.m4a"
cp "$corpus/flacfile/native.flac" "$corpus/flacfile/further.flac"
metaflac --import-picture-from="3|image/png|Front||$seeds/cover.png" --set-tag=TRACKNUMBER=3/12 \
  --set-tag=ARTIST=Guest --set-tag=DISCNUMBER=1/2 "$corpus/flacfile/further.flac"
oggenc -Q -c TRACKNUMBER=3/12 -c ARTIST=A -c ARTIST=B -c "METADATA_BLOCK_PICTURE=$(
  python3 -c "import base64,struct,sys; d=open(sys.argv[1],'rb').read(); m=b'image/png'
sys.stdout.write(base64.b64encode(struct.pack('>II',3,len(m))+m+struct.pack('>I',0)+bytes(16)+struct.pack('>I',len(d))+d).decode())" \
  "$seeds/cover.png")" "$seeds/s.wav" -o "$corpus/oggvorbis/further.ogg" 2>/dev/null
ffmpeg -v error -y -i "$seeds/s.wav" "${further[@]}" -c:a wmav2 -b:a 64k "$seeds/further.wma"
head -c 8192 "$seeds/further.wma" > "$corpus/wmafile/further"
opusenc --quiet --picture "3|image/png|Front||$seeds/cover.png" --comment DISCNUMBER=1/2 "$seeds/s.wav" \
  "$corpus/oggopus/further.opus"
{ head -c 4096 "$seeds/s.wav"; printf 'id3 '; python3 -c "import struct,sys; sys.stdout.buffer.write(struct.pack('<I', 4096))"
  head -c 4096 "$seeds/further.mp3"; } > "$corpus/wavfile/id3chunk"

# The fields of the name tables as mutagen writes them in each format (several
# values, people lists, lyrics, comments with and without a description, whole
# dates), and a WAV file's LIST/INFO texts as ffmpeg writes them.
cat > "$seeds/fields.json" <<'JSON'
{"TITLE": ["T"], "ARTIST": ["A"], "ARTISTS": ["A", "B"], "DATE": ["2003-05-12"], "ORIGINALDATE": ["1999-02-03"],
 "TRACKNUMBER": ["3"], "TRACKTOTAL": ["12"], "DISCNUMBER": ["1"], "DISCTOTAL": ["2"], "GENRE": ["Rock", "Pop"],
 "PERFORMER": ["P (guitar)"], "COMMENT": ["C"], "LYRICS": ["L"], "COPYRIGHT": ["(c)"], "ENCODEDBY": ["E"],
 "KEY": ["Am"], "WEBSITE": ["http://x.org/"], "RELEASETYPE": ["album"], "MUSICBRAINZ_TRACKID": ["id"],
 "REPLAYGAIN_TRACK_GAIN": ["-1 dB"], "COMPILATION": ["1"], "BPM": ["120"]}
JSON
roundtrip=$(dirname "$0")/../tests/tag_roundtrip.py
for kind in id3v24 id3v23; do
  cp "$seeds/cbr.mp3" "$seeds/$kind.mp3"
  /usr/bin/python3 "$roundtrip" write $kind "$seeds/$kind.mp3" "$seeds/fields.json"
  head -c 8192 "$seeds/$kind.mp3" > "$corpus/id3v2/fields-$kind"
  head -c 16384 "$seeds/$kind.mp3" > "$corpus/mpegaudio/fields-$kind"
done
cp "$seeds/s.wma" "$seeds/fields.wma"
/usr/bin/python3 "$roundtrip" write asf "$seeds/fields.wma" "$seeds/fields.json"
head -c 16384 "$seeds/fields.wma" > "$corpus/wmafile/fields"
cp "$corpus/mp4file/alac.m4a" "$seeds/fields.m4a"
/usr/bin/python3 "$roundtrip" write mp4 "$seeds/fields.m4a" "$seeds/fields.json"
cp "$seeds/fields.m4a" "$corpus/mp4file/fields.m4a"
cp "$corpus/flacfile/native.flac" "$corpus/flacfile/fields.flac"
/usr/bin/python3 "$roundtrip" write vorbis "$corpus/flacfile/fields.flac" "$seeds/fields.json"
ffmpeg -v error -y -i "$seeds/s.wav" "${tags[@]}" -metadata genre=Jazz -metadata comment=Note -metadata track=7 \
  -metadata copyright=C -t 0.05 "$corpus/wavfile/info.wav"
cp "$corpus/wavfile/info.wav" "$seeds/fields.wav"
/usr/bin/python3 "$roundtrip" write id3v23 "$seeds/fields.wav" "$seeds/fields.json"
cp "$seeds/fields.wav" "$corpus/wavfile/info-id3.wav"

printf 'DestFormat=WAV\r\n/music/a.mp3\r\n\r\nrel/b.ogg\n  \n/music/c.wav\0tail\r\n' > "$corpus/joblist/seed"
printf '#EXTM3U\r\n#EXTINF:10,A - B\r\n../b.mp3\r\n/music/a.wav\n\n#x\r' > "$corpus/playlist/seed"
python3 -c "import struct,sys; f=b'/home/u/Music/WVM2003'; sys.stdout.buffer.write(struct.pack('<3i', 0, 10, 1)
  + bytes([len(f)]) + f.ljust(255, b'\0') + struct.pack('<2i', 1, 0) + bytes(256) + bytes([0, 1, 1, 0]))" \
  > "$corpus/settings/seed"

# CDDB answers and disc sheets: text, seeded with the shapes servers and image makers write.
printf "210 Found exact matches, list follows (until terminating \`.')\r\nrock 7a0b4c0d A / B\r\nmisc 7a0b4c0d C\\tD / E\r\n.\r\n" \
  > "$corpus/cddbquery/210"
printf '200 rock 7a0b4c0d Some Artist / Some Album\r\n' > "$corpus/cddbquery/200"
printf "210 rock 7a0b4c0d CD database entry follows (until terminating \`.')\r\n# xmcd\r\nDISCID=7a0b4c0d\r\nDTITLE=Some Artist / Some\\nAlbum\r\nDYEAR=2002\r\nDGENRE=Rock\r\nTTITLE0=One\r\nTTITLE1=Two, a long ti\r\nTTITLE1=tle\r\nTTITLE2=..\r\nEXTD=\r\n.\r\n" \
  > "$corpus/cddbread/entry"
printf '0FILE "a.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 00 03:00:00\n    INDEX 01 03:02:00\nFILE "b.wav" WAVE\n  TRACK 03 MODE1/2048\n    INDEX 01 00:00:00\n    POSTGAP 00:00:10\n' \
  > "$corpus/cdsheet/cue"
printf '1CD_DA\nCD_TEXT { LANGUAGE 0 { TITLE "x" } }\nTRACK AUDIO\nFILE "a.bin" 0 02:00:00\nTRACK AUDIO\nPREGAP 00:02:00\nAUDIOFILE "b.wav" SWAP #44 0 588\nSTART 00:01:00\nTRACK MODE1_RAW\nZERO MODE1_RAW 00:00:10\nDATAFILE "c.bin" 00:01:00\n' \
  > "$corpus/cdsheet/toc"
printf "211 Found inexact matches, list follows (until terminating \`.')\r\nrock 7a0b4c0d A / B\r\n.\r\n" \
  > "$corpus/cddbquery/211"
printf '409 No handshake.\r\n' > "$corpus/cddbquery/409"
printf '210 rock 7a0b4c0d\r\nDTITLE=Sigur R\xc3\r\nDTITLE=\xb3s / Takk\r\nTTITLE0=Caf\xe9\r\n.\r\n' > "$corpus/cddbread/split"
printf '0\xef\xbb\xbfCATALOG 0724384260927\nFILE "k.bin" BINARY\n  TRACK 01 CDG\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n  TRACK 03 MODE1/2352\n    INDEX 01 00:04:00\n' \
  > "$corpus/cdsheet/cdg"
printf '0\xff\xfeF\0I\0L\0E\0 \0"\0\xe9\0.\0b\0i\0n\0"\0 \0B\0I\0N\0A\0R\0Y\0\n\0T\0R\0A\0C\0K\0 \x000\x001\0 \0A\0U\0D\0I\0O\0\n\0I\0N\0D\0E\0X\0 \x000\x001\0 \x000\x000\0:\x000\x000\0:\x000\x000\0\n\0' \
  > "$corpus/cdsheet/utf16"
printf '1CATALOG "0724384260927"\nCD_DA\nTRACK AUDIO\nFILE "a.bin" 0 02:00:00\nTRACK MODE1\nDATAFILE "d.bin" 00:01:00\n' \
  > "$corpus/cdsheet/catalog"
# An AccurateRip database file: two entries of a two-track disc, the second cut short.
python3 -c "import struct,sys; e=struct.pack('<B3I', 2, 0x197d3, 0x5415a, 0x16029803) + struct.pack('<BII', 9, 0x11111111, 0) + struct.pack('<BII', 4, 0x22222222, 0); sys.stdout.buffer.write(e + e[:20])" \
  > "$corpus/accuraterip/seed"
# A CUETools database answer: an entry with track CRCs and one without.
printf '<ctdb xmlns="http://db.cuetools.net/ns/mmd-1.0#"><entry confidence="8" crc32="5457b143" npar="8" stride="5880" toc="0:16032:32072:47282:62810" trackcrcs="97217ee6 dc8a2af2 338369b1 2eac339c"/><entry confidence="3" crc32="beef"></entry></ctdb>' \
  > "$corpus/ctdb/seed"

# An output folder's record file: a dead run's leftover and the name it reserved,
# a whole output, a name forgotten, escapes, and a last line cut short.
printf 'P\t.a.part\tpending 999999999 new a\nP\ta\tpending 999999999 new a\nW\tb\t/music/x%%09.wav\nN\tb\t\nC\tb\t%%25%%0A\nW\tc' \
  > "$corpus/outputrecord/seed"

cat > "$corpus/musicbrainz/release" <<'JSON'
{"releases": [{"id": "00000000-0000-4000-8000-000000000010", "title": "Album", "date": "2003-05-01",
 "country": "GB", "barcode": "5012345678900", "artist-credit": [{"name": "A", "joinphrase": " & ",
 "artist": {"id": "00000000-0000-4000-8000-000000000001"}}, {"name": "B", "joinphrase": ""}],
 "release-group": {"id": "00000000-0000-4000-8000-000000001010", "first-release-date": "2001"},
 "media": [{"position": 1, "format": "CD", "track-count": 2, "discs": [{"id": "x"}], "tracks": []},
  {"position": 2, "format": "CD", "track-count": 3, "discs": [{"id": "zKgyCVSZDm0oELY8wAaNp3MdBBY-"}],
  "tracks": [{"position": 1, "title": "One", "recording": {"id": "00000000-0000-4000-8000-000000000101"}},
   {"position": 2, "title": "Two", "artist-credit": [{"name": "C"}]}, {"position": 3, "title": "\u0007"}]}]}]}
JSON

# Whole small files for the decoding layer: a byte for the kind (the order of
# fuzz_decoder's names), a byte for where to seek, then the file.
decoder_seed() { # kind-index file
  { printf "\\$(printf '%03o' "$1")\\200"; cat "$2"; } > "$corpus/decoder/$(basename "$2")"
}
decoder_seed 0 "$seeds/s.wav"
decoder_seed 1 "$seeds/cbr.mp3"
decoder_seed 2 "$seeds/s.ogg"
# FFmpeg's own Vorbis encoder, one audio page that is also the last: its times
# are the demuxer's weakest, and a jump into it decodes from the start.
ffmpeg -v error -y -f lavfi -i anullsrc=r=44100:cl=stereo -t 0.05 -c:a vorbis -strict -2 "$seeds/page.ogg"
decoder_seed 2 "$seeds/page.ogg"
decoder_seed 3 "$seeds/s.wma"
decoder_seed 4 "$corpus/flacfile/native.flac"
# 32-bit FLAC, decoded through libFLAC: short blocks, in the source's format (odd
# second byte) and as 16-bit stereo.
ffmpeg -v error -y -f lavfi -i 'sine=duration=0.05' -ac 2 -c:a pcm_s32le -fflags +bitexact "$seeds/s32.wav"
flac -s --blocksize=192 -o "$seeds/s32.flac" "$seeds/s32.wav"
decoder_seed 4 "$seeds/s32.flac"
{ printf '\004\201'; cat "$seeds/s32.flac"; } > "$corpus/decoder/s32-source.flac"
decoder_seed 5 "$corpus/oggopus/s.opus"
decoder_seed 6 "$corpus/mp4file/aac.m4a"
decoder_seed 7 "$corpus/aifffile/s.aiff"

status=0
for reader in ${FUZZ_READERS:-id3v1 id3v2 mpegaudio wmafile oggvorbis wavfile flacfile oggopus mp4file aifffile joblist playlist settings cddbquery cddbread cdsheet musicbrainz decoder accuraterip ctdb outputrecord}; do
  log=$BUILD/fuzz_$reader.log
  if "$BUILD/fuzz_$reader" -max_total_time="$SECONDS_EACH" -timeout=5 -rss_limit_mb=2048 \
       -max_len=65536 -artifact_prefix="$BUILD/fuzz-crashes/${reader}-" \
       "$corpus/$reader" >"$log" 2>&1; then
    runs=$(grep -o 'Done [0-9]* runs' "$log" | tail -1 | grep -o '[0-9]*')
    echo "fuzz_$reader: ${runs:-?} runs in ${SECONDS_EACH}s, no crash"
  else
    echo "fuzz_$reader: FAILED, see $log and $BUILD/fuzz-crashes/"
    status=1
  fi
done
exit $status
