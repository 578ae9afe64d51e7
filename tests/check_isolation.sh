#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A stand-in for the user's own folders, which the suite runs against: ctest
# points HOME and the XDG folders of every test into it. `prepare` makes it as
# a user's are (a home with .config, .local/share and .cache, the XDG folders,
# a runtime folder of mode 0700, a marker file in each) and records it;
# `check`, once every test has run, fails when anything in it was added,
# removed or written: a test that wrote into the user's folders.
# $1: prepare or check; $2: the folder.
set -euo pipefail
mode=$1 guard=$2
record=$guard.before

# Every entry with its type, mode, size and modification time: a file made and
# removed again still changes its folder's time.
listing() { (cd "$guard" && find . -printf '%p %y %m %s %T@\n' | LC_ALL=C sort); }

case $mode in
  prepare)
    chmod -R u+rwx "$guard" 2>/dev/null || true
    rm -rf "$guard" "$record"
    mkdir -p "$guard"/home/{.config,.local/share,.cache,Music} "$guard"/{config,data,cache}
    mkdir -m 700 "$guard/run"
    for d in home home/.config home/.local/share home/.cache home/Music config data cache run; do
      echo "a test wrote here if anything beside this file changed" > "$guard/$d/user-file"
    done
    # Folder times are kept to the second by some file systems: the check must
    # see a change made within the same second as the preparation.
    find "$guard" -exec touch -d '2001-01-01 00:00:00' {} +
    listing > "$record"
    ;;
  check)
    [ -f "$record" ] || { echo "FAIL: $guard was not prepared"; exit 1; }
    if ! changes=$(diff "$record" <(listing)); then
      echo "FAIL: tests changed the user's folders (HOME, XDG_*: $guard):"
      echo "$changes"
      echo "Entries added or changed, as they are now:"
      (cd "$guard" && find . -newermt '2001-01-02' -printf '  %p\n' | LC_ALL=C sort)
      exit 1
    fi
    echo "PASS: the user's folders are as they were"
    ;;
  *) echo "usage: $0 prepare|check folder" >&2; exit 2 ;;
esac
