# SPDX-License-Identifier: GPL-3.0-or-later
# The Ogg Vorbis encoder library, loaded by the program at run time from its own
# folder (hence no link to it). Only the three vb* entry points are exported.
add_library(wavemill-vorbis SHARED ${CMAKE_SOURCE_DIR}/convert/vorbisenc/VorbisEnc.cpp)
target_include_directories(wavemill-vorbis PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(wavemill-vorbis PRIVATE PkgConfig::VORBISENC)
set_target_properties(wavemill-vorbis PROPERTIES CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# Whatever builds the core builds the library beside the programs.
add_dependencies(core wavemill-vorbis)
