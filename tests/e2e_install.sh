#!/usr/bin/env bash
# The installed program as a user gets it: installs the built tree into a
# DESTDIR, checks the desktop entry, metadata, icons and manual page with the
# desktop's own checkers, converts a job list to OGG from another folder with a
# clean environment (so the encoder library must come from the installed tree),
# and checks that the per-user entries the installed program writes match the
# system ones they override.
source "$(dirname "$0")/lib_e2e.sh"
build=$(cd "$(dirname "$1")" && pwd)
dest=$E2E_HOME/dest
root=$dest/usr
DESTDIR=$dest cmake --install "$build" --prefix /usr >/dev/null || fail "install failed"

for f in bin/wavemill bin/wavemill-info bin/wavemill-shell lib/wavemill/libwavemill-vorbis.so \
    share/wavemill/wvm2003.html share/applications/wavemill.desktop \
    share/kio/servicemenus/wavemill.desktop share/metainfo/example.wavemill.Wavemill.metainfo.xml \
    share/icons/hicolor/scalable/apps/wavemill.svg share/man/man1/wavemill.1.gz \
    share/man/man1/wavemill-info.1.gz share/man/man1/wavemill-shell.1.gz share/doc/wavemill/copyright; do
  [ -e "$root/$f" ] || fail "not installed: $f"
done
for size in 48 128; do
  got=$(identify -format '%wx%h' "$root/share/icons/hicolor/${size}x$size/apps/wavemill.png")
  [ "$got" = "${size}x$size" ] || fail "icon ${size}x$size is $got"
done
# Nothing installed points back into the build tree.
grep -rIl "$build" "$root" && fail "installed files name the build folder"
for f in "$root"/bin/wavemill "$root"/bin/wavemill-info "$root"/lib/wavemill/*.so; do
  readelf -d "$f" | grep -qE 'RPATH|RUNPATH' && fail "$f keeps a library path"
done

entry=$root/share/applications/wavemill.desktop
out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
grep -qx 'Exec="/usr/bin/wavemill-shell" a NA %F' "$entry" || fail "entry does not start the installed script"
grep -qx 'Icon=wavemill' "$entry" || fail "entry does not name the theme icon"
for type in audio/x-wav audio/mpeg audio/x-ms-wma audio/ogg audio/x-vorbis+ogg; do
  grep -q "^MimeType=.*$type;" "$entry" || fail "entry lacks $type"
done
out=$(appstreamcli validate --no-net "$root"/share/metainfo/*.metainfo.xml 2>&1) || fail "appstreamcli: $out"
echo "$out" | grep -qE '^[EW]:' && fail "appstreamcli: $out"

page=$(MANWIDTH=80 man --warnings -l "$root/share/man/man1/wavemill-info.1.gz" 2>"$E2E_HOME/man.err") ||
  fail "man failed"
[ -s "$E2E_HOME/man.err" ] && fail "man warnings: $(cat "$E2E_HOME/man.err")"
for text in "JOB LIST" "DestFormat=WAV" "wavemill r DRIVE" WAVEMILL_MESSAGES WAVEMILL_CD_IMAGES \
    WAVEMILL_CDDB_SERVER wavemill-info; do
  grep -qF "$text" <<<"$page" || fail "manual page lacks $text"
done

# A clean environment from another folder: only the installed tree can supply
# the encoder library.
user=$E2E_HOME/user
mkdir -p "$user/config/wavemill" "$user/data" "$user/run" "$user/elsewhere"
chmod 700 "$user/run"
ffmpeg -v error -f lavfi -i sine=frequency=440:duration=1 -ac 2 "$user/tone.wav"
clean_env=(env -i HOME="$user" XDG_CONFIG_HOME="$user/config" XDG_DATA_HOME="$user/data"
  XDG_RUNTIME_DIR="$user/run" QT_QPA_PLATFORM=offscreen WAVEMILL_MESSAGES=stderr)
# $1: the exit status expected (2: an item was left out).
convert_to_ogg() {
  printf 'DestFormat=OGG\n%s\n' "$user/tone.wav" >"$user/config/wavemill/fns"
  local status=0
  (cd "$user/elsewhere" && "${clean_env[@]}" "$root/bin/wavemill" c) 2>"$user/messages" || status=$?
  [ $status = "$1" ] || fail "wavemill c exited $status: $(cat "$user/messages")"
}
convert_to_ogg 0
[ "$(ffprobe -v error -show_entries stream=codec_name -of default=nw=1:nk=1 "$user/tone.ogg")" = vorbis ] ||
  fail "no Ogg Vorbis output: $(cat "$user/messages")"
# Without the installed library the same run reports it and makes nothing.
mv "$root/lib/wavemill/libwavemill-vorbis.so" "$E2E_HOME/"
rm "$user/tone.ogg"
convert_to_ogg 2
[ -e "$user/tone.ogg" ] && fail "an OGG was made without the installed library"
grep -q "libwavemill-vorbis.so could not be loaded" "$user/messages" || fail "$(cat "$user/messages")"

# The main window writes the per-user entries at its start; they carry the same
# names as the system ones, so they override them, and say the same.
(cd "$user/elsewhere" && exec "${clean_env[@]}" "$root/bin/wavemill") &
pid=$!
# One type after the other is added: wait for the whole list.
same_entries() {
  local f
  for f in applications/wavemill.desktop kio/servicemenus/wavemill.desktop; do
    [ -f "$user/data/$f" ] || { echo "the installed program did not write $f"; return 1; }
    diff <(sed "s|$dest||g" "$user/data/$f") "$root/share/$f" || { echo "per-user $f differs"; return 1; }
  done
}
for _ in $(seq 100); do same_entries >/dev/null && break; sleep 0.1; done
kill $pid 2>/dev/null || true
wait $pid 2>/dev/null || true
why=$(same_entries) || fail "$why"
echo "PASS"
