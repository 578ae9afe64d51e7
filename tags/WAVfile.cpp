// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/WAVfile.h"

#include <algorithm>
#include <cstring>

#include "tags/ByteSource.h"

// Canonical header, little-endian, identifiers compared byte for byte:
//   0 "RIFF" | 4 RIFF size | 8 "WAVE" | 12 "fmt " | 16 fmt size | 20 format tag
//  22 channels (1 or 2) | 24 sample rate | 28 bytes/s | 32 block align
//  34 bits per sample | 36 "data" | 40 data size
// Only the fixed offsets are read: a longer fmt chunk or chunks before the data
// still give the right format values.

void TWAVfile::Clear() {
  FValid = false;
  FChannels = 0;
  FSampleRate = 0;
  FBitsPerSample = 0;
  FFileSize = 0;
}

bool TWAVfile::LoadFromFile(const std::string& path) {
  Clear();
  TFileSource file;
  return file.Open(path) && Load(file);
}

bool TWAVfile::Load(TByteSource& source) {
  Clear();
  uint8_t header[44];
  if (!source.ReadExact(0, header, sizeof header)) return false;
  Parse(header, source.Size());
  return true;
}

void TWAVfile::Parse(const uint8_t* h, int64_t fileSize) {
  Clear();
  uint16_t channels = GetU16LE(h + 22);
  if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0 ||
      std::memcmp(h + 12, "fmt ", 4) != 0 || (channels != 1 && channels != 2))
    return;
  FValid = true;
  FChannels = uint8_t(channels);
  FSampleRate = GetU32LE(h + 24);
  FBitsPerSample = uint8_t(GetU16LE(h + 34));
  // A streamed file carries 0xFFFFFFFF, or the size it expected to reach.
  FFileSize = std::min<int64_t>(int64_t(GetU32LE(h + 4)) + 8, fileSize);
}

double TWAVfile::Duration() const {
  if (!FValid || FSampleRate == 0 || FBitsPerSample == 0) return 0;
  return (double(FFileSize) - 44.0) * 8 / FSampleRate / FBitsPerSample / FChannels;
}
