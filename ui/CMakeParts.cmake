# SPDX-License-Identifier: GPL-3.0-or-later
# Files that ship beside the program: the help page, the file-manager
# companion script and the program's icon.
set(UI_SHARE_FILES
  ${CMAKE_SOURCE_DIR}/ui/share/wvm2003.html
  ${CMAKE_SOURCE_DIR}/ui/share/wavemill-shell)
foreach(f ${UI_SHARE_FILES})
  configure_file(${f} ${CMAKE_BINARY_DIR} COPYONLY)
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/ui/pictures/WAVEMILL.png ${CMAKE_BINARY_DIR}/wavemill.png COPYONLY)
