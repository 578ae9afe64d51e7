# SPDX-License-Identifier: GPL-3.0-or-later
# wavemill-info: prints what the program learns of audio files, for scripts.
add_executable(wavemill-info ${CMAKE_SOURCE_DIR}/app/info_main.cpp)
target_link_libraries(wavemill-info PRIVATE core)
