// SPDX-License-Identifier: GPL-3.0-or-later
// Loading of the program's Ogg Vorbis encoder library at run time: from the
// program folder first (a build tree), then the installed program's private
// library folder, then the system's usual library search path.
#pragma once

#include <string>

#include "convert/vorbisenc/VorbisEnc.h"

// The library file that sits beside the wavemill executable.
constexpr const char* kVorbisLibraryFile = "libwavemill-vorbis.so";

// Entry points found in the loaded library; a name it lacks stays null.
struct TVorbisLibrary {
  vbEncOpen_t vbEncOpen = nullptr;
  vbEncWrite_t vbEncWrite = nullptr;
  vbEncWriteFloat_t vbEncWriteFloat = nullptr;  // the program's own library's float input
  vbEncClose_t vbEncClose = nullptr;
  void* vbDecOpen = nullptr;   // looked up, never called
  void* vbDecRead = nullptr;
  void* vbDecSeek = nullptr;
  void* vbDecClose = nullptr;
  void* vbVersion = nullptr;
};

// Loads the library once; false when it cannot be loaded (a later call tries again).
bool LoadVorbisLibrary();
const TVorbisLibrary& VorbisLibrary();
// Why the last load failed, as the system's loader put it.
std::string VorbisLibraryError();
// File name the loader looks for (kVorbisLibraryFile unless changed). Changing it
// releases a loaded library, so the next LoadVorbisLibrary looks again.
void SetVorbisLibraryFile(const std::string& file);
