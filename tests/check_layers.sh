#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The lowest folders stand on their own: the readers (tags/) include only each
# other, and the audio layer (audio/) only itself and the readers. A higher
# include there would make a circle with app/common, which includes both.
set -u
src=${1:?source folder}
bad=0
check() {  # folder, allowed folders (regex)
  local hits
  hits=$(grep -nE '^#include "[a-z]+/' "$src/$1"/*.h "$src/$1"/*.cpp 2>/dev/null |
         grep -vE "#include \"($2)/" || true)
  if [ -n "$hits" ]; then
    echo "$1/ includes a higher folder:"; echo "$hits"; bad=1
  fi
}
check tags 'tags'
check audio 'audio|tags'
exit $bad
