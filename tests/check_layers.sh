#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Floors, lowest first: the readers (tags/), the audio layer (audio/), the
# program's core services (app/), the conversion (convert/), the CD (cd/). A
# core file includes its own floor and those below; a higher include would make
# a circle. The windows (ui/ and every Unit* file, built into the widget
# library) stand above all core floors, and the programs' entry points
# (*main.cpp) above everything, so neither is checked for upward includes; but
# no core file may include a window.
set -u
src=${1:?source folder}
floors=(tags audio app convert cd)
bad=0
report() {  # what, hits
  if [ -n "$2" ]; then
    echo "$1:"; echo "$2"; bad=1
  fi
}
allowed=''
for floor in "${floors[@]}"; do
  allowed=${allowed:+$allowed|}$floor
  core=$(ls "$src/$floor"/*.h "$src/$floor"/*.cpp 2>/dev/null | grep -vE '/Unit[^/]*$|main\.cpp$')
  [ -n "$core" ] || continue
  # shellcheck disable=SC2086
  report "$floor/ includes a higher folder" \
    "$(grep -nE '^#include "[a-z]+/' $core | grep -vE "#include \"($allowed)/" || true)"
  # shellcheck disable=SC2086
  report "$floor/ includes a window" "$(grep -nE '^#include "[a-z]+/Unit' $core || true)"
done
exit $bad
