# SPDX-License-Identifier: GPL-3.0-or-later
# Pictures of the pick-a-CD dialog, compiled into the window library.
target_sources(ui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cd.qrc)
