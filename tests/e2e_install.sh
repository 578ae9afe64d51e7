#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The installed program as a user gets it: `make install` into a DESTDIR, the
# same tree as the packager's plain `cmake --install`, under any umask; the
# desktop entries, metadata, icons and manual page checked with the desktop's
# own checkers; a job list converted to OGG from another folder with a clean
# environment (so the encoder library must come from the installed tree); the
# per-user entries: none from the installed program, its own from a build
# folder's, stale ones removed at a start; the Debian package checked by
# lintian and installed and removed in a private dpkg root; `make uninstall`
# leaving no file (the build is the one given: make runs with -o build). With
# WAVEMILL_PACKAGE_BUILDS=1 (`make check-package`) also two more builds of the
# tree in two folders under two umasks, with JOBS jobs, whose packages must be
# the same bytes. $1: the built wavemill.
source "$(dirname "$0")/lib_e2e.sh"
build=$(cd "$(dirname "$1")" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
dest=$E2E_HOME/dest
root=$dest/usr
installed=$E2E_HOME/installed-files.txt
# The packager's flow, cmake --install of the default build, and `make install`
# give the same tree, whatever the umask of each.
(umask 002 && DESTDIR="$E2E_HOME/plain" cmake --install "$build" --prefix /usr >"$E2E_HOME/plain.log" 2>&1) ||
  fail "cmake --install failed: $(tail -5 "$E2E_HOME/plain.log")"
# A folder that was there before the install, shared with other programs.
mkdir -p "$dest/usr/share/applications"
(umask 077 && make -C "$src" --no-print-directory -o build install BUILD="$build" PREFIX=/usr DESTDIR="$dest" \
  INSTALLED="$installed" >"$E2E_HOME/install.log" 2>&1) || fail "make install failed: $(tail -5 "$E2E_HOME/install.log")"
[ -e "$build/install_manifest.txt" ] && fail "make install leaves cmake's list in the build folder"
tree() { (cd "$1" && find . -printf '%M %p %l\n' | sort); }
diff <(tree "$E2E_HOME/plain") <(tree "$dest") >&2 || fail "cmake --install and make install give other trees"
diff -r "$E2E_HOME/plain" "$dest" >&2 || fail "cmake --install and make install give other files"
odd=$(tree "$dest" | grep -vE '^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x|lrwxrwxrwx) ' || true)
[ -z "$odd" ] || fail "installed with other modes: $odd"

app=share/applications/example.wavemill.Wavemill.desktop
for f in bin/wavemill bin/wavemill-info bin/wavemill-shell lib/wavemill/libwavemill-vorbis.so \
    share/wavemill/wvm2003.html $app share/kio/servicemenus/wavemill.desktop \
    share/nemo/actions/wavemill-add.nemo_action share/nemo/actions/wavemill-opus.nemo_action \
    share/metainfo/example.wavemill.Wavemill.metainfo.xml \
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

validate_entries() { # files...
  local f out
  for f in "$@"; do
    out=$(desktop-file-validate "$f" 2>&1) || fail "desktop-file-validate $f: $out"
    [ -z "$out" ] || fail "desktop-file-validate $f: $out"
  done
}
cdapp=share/applications/example.wavemill.Wavemill.AudioCD.desktop
validate_entries "$root/$app" "$root/$cdapp" "$root/share/kio/servicemenus/wavemill.desktop"
types=$(grep '^MimeType=' "$root/$app")
grep -qx 'Exec="/usr/bin/wavemill-shell" a NA %F' "$root/$app" || fail "entry does not start the installed script"
grep -qx 'Icon=wavemill' "$root/$app" || fail "entry does not name the theme icon"
for f in "$root/$app" "$root/$cdapp"; do
  grep -qx 'StartupWMClass=wavemill' "$f" && grep -qx 'StartupNotify=true' "$f" || fail "$f: no startup keys"
done
# "Open with" claims the audio and playlist types; the file managers' actions
# take folders and the video containers whose sound is read as well.
menutypes=$(grep '^MimeType=' "$root/share/kio/servicemenus/wavemill.desktop")
for type in audio/x-wav audio/mpeg audio/x-ms-wma audio/ogg audio/x-vorbis+ogg audio/flac audio/x-opus+ogg \
    audio/mp4 audio/x-m4b audio/x-aiff audio/x-mpegurl; do
  grep -q "[=;]$type;" <<<"$types" || fail "entry lacks $type"
done
for type in video/mp4 video/3gpp2 inode/directory; do
  grep -q "[=;]$type;" <<<"$menutypes" || fail "the actions lack $type"
done
[ -z "$(sed 's/^MimeType=//' <<<"$types" | tr ';' '\n' | grep -v '^audio/')" ] || fail "entry claims more: $types"
grep -qE 'speex|theora|video/ogg' <<<"$menutypes" && fail "actions list kinds the program does not read: $menutypes"
grep -qx 'Exec="/usr/bin/wavemill" r %u' "$root/$cdapp" || fail "the CD entry does not list the disc's tracks"

# What a desktop makes of them, under private data folders: the database of
# an install, asked as xdg-mime asks it.
(
  export XDG_DATA_DIRS=$root/share XDG_DATA_HOME=$E2E_HOME/mimehome/data XDG_CONFIG_HOME=$E2E_HOME/mimehome/config
  export XDG_CONFIG_DIRS=$E2E_HOME/mimehome/etc HOME=$E2E_HOME/mimehome XDG_CURRENT_DESKTOP= DE=
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
  update-desktop-database "$root/share/applications" || fail "update-desktop-database failed"
  for type in audio/mpeg audio/flac audio/x-mpegurl; do
    [ "$(xdg-mime query default $type)" = example.wavemill.Wavemill.desktop ] || fail "$type is not opened by us"
  done
  [ "$(xdg-mime query default x-content/audio-cdda)" = example.wavemill.Wavemill.AudioCD.desktop ] ||
    fail "an audio CD is not offered to us"
  for type in inode/directory video/mp4 video/3gpp2; do
    got=$(xdg-mime query default $type)
    [ -z "$got" ] || fail "$type is opened by $got"
  done
  rm "$root/share/applications/mimeinfo.cache"
)
for f in "$root/$app" "$root/share/kio/servicemenus/wavemill.desktop"; do
  grep -qx 'TryExec=/usr/bin/wavemill-shell' "$f" || fail "$f has no TryExec"
done
grep -qx 'X-KDE-Submenu=Wavemill 2003' "$root/share/kio/servicemenus/wavemill.desktop" || fail "no KDE submenu"
# Nemo's actions: the KDE submenu's texts, the same types, hidden without the script.
for f in "$root"/share/nemo/actions/*.nemo_action; do
  name=$(sed -n 's/^Name=//p' "$f")
  grep -qx "Name=$name" "$root/share/kio/servicemenus/wavemill.desktop" || fail "$f: $name is no KDE action"
  [ "$(sed -n 's/^Mimetypes=//p' "$f")" = "${menutypes#MimeType=}" ] || fail "$f lists other types"
  grep -qx 'Dependencies=/usr/bin/wavemill-shell;' "$f" || fail "$f does not depend on the script"
done
[ "$(ls "$root"/share/nemo/actions | wc -l)" = 7 ] || fail "not seven Nemo actions"

meta=$root/share/metainfo/example.wavemill.Wavemill.metainfo.xml
out=$(appstreamcli validate --no-net "$meta" 2>&1) || fail "appstreamcli: $out"
echo "$out" | grep -qE '^[EW]:' && fail "appstreamcli: $out"
grep -q '<launchable type="desktop-id">example.wavemill.Wavemill.desktop</launchable>' "$meta" ||
  fail "the metadata does not launch the installed entry"
grep -q '<project_license>GPL-3.0-or-later</project_license>' "$meta" || fail "no project licence"
for text in '<url type="homepage">https://www.wavemill.example/</url>' '<release version="2.1"' '<description>' \
    MusicBrainz AccurateRip CDDB CUETools 'plain HTTP'; do
  grep -qF "$text" "$meta" || fail "the metadata lacks $text"
done
# The screenshot is the one kept in packaging/, at its size.
shot=$(sed -n 's|.*<image type="source" width="\([0-9]*\)" height="\([0-9]*\)">.*/\([^/<]*\)</image>.*|\1x\2 \3|p' "$meta")
[ -n "$shot" ] && [ "$(identify -format '%wx%h' "$src/packaging/${shot#* }") ${shot#* }" = "$shot" ] ||
  fail "the screenshot is not packaging's: $shot"
grep -q '^License: GPL-3+' "$root/share/doc/wavemill/copyright" || fail "copyright names no licence"
grep -q 'All rights reserved' "$root/share/doc/wavemill/copyright" && fail "copyright forbids redistribution"

page=$(MANWIDTH=80 man --warnings -l "$root/share/man/man1/wavemill-info.1.gz" 2>"$E2E_HOME/man.err") ||
  fail "man failed"
[ -s "$E2E_HOME/man.err" ] && fail "man warnings: $(cat "$E2E_HOME/man.err")"
# Every variable of ours the code names (read at once or through a constant) is told of.
variables=$(cd "$src" && grep -rhoE '"WAVEMILL_[A-Z_]+"' app audio cd convert tags ui | tr -d '"' | sort -u)
[ -n "$variables" ] || fail "no variables found in the code"
for text in "JOB LIST" "DestFormat=WAV" "FLAC, OPUS or NA" "wavemill r DRIVE" "EXIT STATUS" "128+N" "SEE ALSO" \
    wavemill-info "Wavemill 2003 (build)" wavemill.conf fns.kept ALBUM.log cdda://sr0/ XDG_RUNTIME_DIR PRIVACY \
    MusicBrainz AccurateRip CUETools $variables; do
  grep -qF "$text" <<<"$page" || fail "manual page lacks $text"
done
whatis=$(lexgrog "$root/share/man/man1/wavemill.1.gz")
for name in wavemill wavemill-info wavemill-shell; do
  grep -q "\"$name - " <<<"$whatis" || fail "no whatis line of $name: $whatis"
done

# A clean environment from another folder: only the installed tree can supply
# the encoder library.
user=$E2E_HOME/user
mkdir -p "$user/config/wavemill" "$user/data" "$user/run" "$user/elsewhere"
chmod 700 "$user/run"
ffmpeg -v error -f lavfi -i sine=frequency=440:duration=1 -ac 2 "$user/tone.wav"
clean_env=(env -i HOME="$user" XDG_CONFIG_HOME="$user/config" XDG_DATA_HOME="$user/data"
  XDG_RUNTIME_DIR="$user/run" QT_QPA_PLATFORM=offscreen WAVEMILL_MESSAGES=stderr SDL_AUDIODRIVER=dummy)
# A sanitizer build keeps its leak suppressions (the system libraries' own).
[ -z "${LSAN_OPTIONS:-}" ] || clean_env+=(LSAN_OPTIONS="$LSAN_OPTIONS")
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
mv "$E2E_HOME/libwavemill-vorbis.so" "$root/lib/wavemill/"

# The per-user entries. A main window is done with them once it shows.
start_display
# The sound output as on a machine without a sound card, whatever this one
# has: ALSA with a configuration that knows no device. The program plays
# silence then, and ALSA's own complaints stay out of the terminal.
: >"$user/no-sound-card.conf"
window_env=("${clean_env[@]}" QT_QPA_PLATFORM=xcb DISPLAY="$DISPLAY" SDL_AUDIODRIVER=alsa
  ALSA_CONFIG_PATH="$user/no-sound-card.conf")
start_window() { # program
  (cd "$user/elsewhere" && exec "${window_env[@]}" "$1" 2>"$user/window.err") &
  local pid=$!
  window_class=$(xprop -id "$(wait_window "^Wavemill 2003$" 30)" WM_CLASS)
  kill $pid
  wait $pid 2>/dev/null || true
  # Its window gone before the next program's is looked for.
  for _ in $(seq 300); do [ -z "$(program_windows)" ] && return 0; sleep 0.1; done
  fail "the window of $1 stays after it ended"
}
no_alsa_lines() { ! grep -q 'ALSA' "$user/window.err" || fail "ALSA's lines: $(cat "$user/window.err")"; }
entries() { (cd "$user/data" && find . \( -type f -o -type l \) | sort | tr '\n' ' '); }

# A build folder's run writes entries of its own id and name, beside what
# another program keeps there.
mkdir -p "$user/data/applications"
echo '[Desktop Entry]' >"$user/data/applications/wavemill-notes.desktop"
start_window "$build/wavemill"
mine="./applications/wavemill-build-audiocd.desktop ./applications/wavemill-build.desktop \
./applications/wavemill-notes.desktop \
./kio/servicemenus/wavemill-build.desktop $(for k in add flac mp3 ogg opus wav wma; do
  printf './nemo/actions/wavemill-build-%s.nemo_action ' $k; done)"
[ "$(entries)" = "$(echo $mine) " ] || fail "a build run wrote: $(entries)"
validate_entries "$user/data/applications/wavemill-build.desktop" "$user/data/applications/wavemill-build-audiocd.desktop" \
  "$user/data/kio/servicemenus/wavemill-build.desktop"
grep -qx 'Name=Wavemill 2003 (build)' "$user/data/applications/wavemill-build.desktop" || fail "build entry's name"
grep -qx "TryExec=$build/wavemill-shell" "$user/data/applications/wavemill-build.desktop" || fail "build TryExec"

# The clone is deleted: its entries point nowhere. An earlier version's
# per-user copy of the installed entry names the installed script.
for f in $(cd "$user/data" && grep -rl "$build" .); do
  sed -i "s|$build|$E2E_HOME/deleted-clone|g" "$user/data/$f"
done
printf '[Desktop Entry]\nType=Application\nName=Wavemill 2003\nExec="%s" a NA %%F\n' "$root/bin/wavemill-shell" \
  >"$user/data/applications/wavemill.desktop"
# The installed program writes none, and removes both.
# The installed program's window is of the class its entry names.
window_class=
start_window "$root/bin/wavemill"
[ "$(entries)" = "./applications/wavemill-notes.desktop " ] || fail "after an installed run: $(entries)"
[ "$window_class" = 'WM_CLASS(STRING) = "wavemill", "wavemill"' ] || fail "window class: $window_class"
no_alsa_lines

# The Debian package: lintian finds nothing to warn of; no maintainer scripts,
# so that a removed package leaves nothing behind, not even state rc.
# Under a private umask, where lintian would see its folders' modes.
(umask 077 && make -C "$src" --no-print-directory -o build deb BUILD="$build" >"$E2E_HOME/deb.log" 2>&1) ||
  fail "make deb: $(tail -20 "$E2E_HOME/deb.log")"
deb=$(ls "$build"/wavemill_*.deb)
grep -E '^[EW]: ' "$E2E_HOME/deb.log" && fail "lintian: $(grep -E '^[EW]: ' "$E2E_HOME/deb.log")"
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
grep -E 'postinst|postrm|preinst|prerm' <<<"$control" && fail "maintainer scripts in $deb"
grep -q 'libavcodec' <<<"$(dpkg-deb -f "$deb" Depends)" || fail "no run-time dependencies: $(dpkg-deb -f "$deb" Depends)"
grep -q '/usr/share/nemo/actions/wavemill-wav.nemo_action' <<<"$(dpkg-deb -c "$deb")" || fail "no Nemo actions in $deb"
droot=$E2E_HOME/droot
mkdir -p "$droot/var/lib/dpkg/info" "$droot/var/lib/dpkg/updates"
touch "$droot/var/lib/dpkg/status"
dpkg=(dpkg --root="$droot" --log=/dev/null --force-depends --force-script-chrootless)
# A user's private root: dpkg would otherwise ask for root.
[ "$(id -u)" = 0 ] || dpkg+=(--force-not-root)
"${dpkg[@]}" -i "$deb" >/dev/null 2>&1 || fail "dpkg -i failed"
[ -x "$droot/usr/bin/wavemill" ] || fail "the package installs no program"
# The compilers' version notes are no part of what ships.
for f in "$droot"/usr/bin/wavemill "$droot"/usr/bin/wavemill-info "$droot"/usr/lib/wavemill/*.so; do
  readelf -S "$f" | grep -q '\.comment' && fail "$f keeps a .comment section"
done
[ "$(dpkg-deb -f "$deb" Homepage)" = https://www.wavemill.example/ ] || fail "no Homepage"
[ "$(dpkg-deb -f "$deb" Recommends)" = "qt6-wayland, qt6-gtk-platformtheme" ] ||
  fail "Wayland's platform plugin and GTK's theme are not recommended: $(dpkg-deb -f "$deb" Recommends)"
for service in 'MusicBrainz and a CDDB server' 'AccurateRip and CUETools'; do
  grep -q "$service" <<<"$(dpkg-deb -f "$deb" Description | tr '\n' ' ' | tr -s ' ')" ||
    fail "the description does not name $service"
done
"${dpkg[@]}" -r wavemill >/dev/null 2>&1 || fail "dpkg -r failed"
state=$(dpkg-query --admindir="$droot/var/lib/dpkg" -W -f='${db:Status-Status}' wavemill 2>/dev/null || true)
[ -z "$state" ] || [ "$state" = not-installed ] || fail "after remove the package is in state $state"
left=$(find "$droot" -path "$droot/var" -prune -o \( -type f -o -type l \) -print)
[ -z "$left" ] || fail "files left after remove: $left"

if [ "${WAVEMILL_PACKAGE_BUILDS:-}" = 1 ]; then
  # Reproducible: two builds of the tree in two folders, each with `make deb`
  # under one of the umasks 022 and 002, give the same bytes. Without ccache,
  # which hands out objects made under another folder's maps.
  pack=(env -u CMAKE_C_COMPILER_LAUNCHER -u CMAKE_CXX_COMPILER_LAUNCHER CCACHE_DISABLE=1)
  for mask in 022 002; do
    other=$(dirname "$build")/build-check$mask
    rm -rf "$other"
    (umask $mask && "${pack[@]}" make -C "$src" --no-print-directory deb BUILD="$other" JOBS="${JOBS:-$(nproc)}" \
      >"$E2E_HOME/build$mask.log" 2>&1) || fail "make deb under umask $mask: $(tail "$E2E_HOME/build$mask.log")"
    grep -E '^[EW]: ' "$E2E_HOME/build$mask.log" && fail "lintian under umask $mask"
  done
  cmp "$other"/wavemill_*.deb "${other%002}022"/wavemill_*.deb ||
    fail "two builds of one tree give different packages"
  rm -rf "$other" "${other%002}022"
fi

make -C "$src" --no-print-directory uninstall BUILD="$build" INSTALLED="$installed" >/dev/null ||
  fail "make uninstall failed"
# Every file gone, and every folder the install made; the one there before stays.
left=$(cd "$dest" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./usr ./usr/share ./usr/share/applications " ] || fail "left after make uninstall: $left"
echo "PASS"
