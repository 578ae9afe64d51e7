#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every source file of the project carries its licence line near its head, so a
# file copied out of the tree still says under which terms it may be used.
set -u
src=${1:?source folder}
cd "$src" || exit 2
missing=$(find app audio cd convert tags ui tests bench fuzz scripts packaging \
               \( -name '*.cpp' -o -name '*.h' -o -name '*.sh' -o -name '*.py' \
                  -o -name '*.cmake' -o -name CMakeLists.txt -o -name wavemill-shell \) -type f |
          sort | while IFS= read -r f; do
            head -n 3 "$f" | grep -q 'SPDX-License-Identifier: GPL-3.0-or-later' || echo "$f"
          done)
for f in CMakeLists.txt Makefile; do
  head -n 3 "$f" | grep -q 'SPDX-License-Identifier: GPL-3.0-or-later' || missing+=$'\n'"$f"
done
missing=$(printf '%s' "$missing" | sed '/^$/d')
if [ -n "$missing" ]; then
  echo "These files lack the line 'SPDX-License-Identifier: GPL-3.0-or-later' in their first three lines:"
  echo "$missing"
  exit 1
fi
