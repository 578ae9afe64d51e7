# SPDX-License-Identifier: GPL-3.0-or-later
# libFuzzer entry points, one per reader, one per parser of list and settings files, and the decoding layer: configured with -DWAVEMILL_FUZZ=ON and
# clang (see `make fuzz`), never part of the normal build.
option(WAVEMILL_FUZZ "Build the libFuzzer entry points of the tag readers" OFF)
if(WAVEMILL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "WAVEMILL_FUZZ needs clang (libFuzzer)")
  endif()
  add_custom_target(fuzzers)
  foreach(reader id3v1 id3v2 mpegaudio wmafile oggvorbis wavfile flacfile oggopus mp4file aifffile
                 joblist playlist settings cddbquery cddbread cdsheet musicbrainz decoder accuraterip ctdb
                 outputrecord)
    add_executable(fuzz_${reader} EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/fuzz/fuzz_${reader}.cpp)
    target_link_libraries(fuzz_${reader} PRIVATE core)
    target_link_options(fuzz_${reader} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzzers fuzz_${reader})
  endforeach()
endif()
