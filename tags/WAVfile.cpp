#include "tags/WAVfile.h"

#include <cstdio>
#include <cstring>

// Canonical header, little-endian, identifiers compared byte for byte:
//   0 "RIFF" | 4 RIFF size | 8 "WAVE" | 12 "fmt " | 16 fmt size | 20 format tag
//  22 channels (1 or 2) | 24 sample rate | 28 bytes/s | 32 block align
//  34 bits per sample | 36 "data" | 40 data size
// Only the fixed offsets are read: a longer fmt chunk or chunks before the data
// still give the right format values.

namespace {
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
}  // namespace

void TWAVfile::Clear() {
  FValid = false;
  FChannels = 0;
  FSampleRate = 0;
  FBitsPerSample = 0;
  FFileSize = 0;
}

bool TWAVfile::LoadFromFile(const std::string& path) {
  Clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t header[44];
  size_t got = std::fread(header, 1, sizeof header, f);
  std::fclose(f);
  if (got < sizeof header) return false;
  Parse(header);
  return true;
}

void TWAVfile::Parse(const uint8_t* h) {
  Clear();
  uint16_t channels = U16(h + 22);
  if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0 ||
      std::memcmp(h + 12, "fmt ", 4) != 0 || (channels != 1 && channels != 2))
    return;
  FValid = true;
  FChannels = uint8_t(channels);
  FSampleRate = uint16_t(U32(h + 24));
  FBitsPerSample = uint8_t(U16(h + 34));
  FFileSize = int32_t(U32(h + 4) + 8u);
}

double TWAVfile::Duration() const {
  if (!FValid || FSampleRate == 0 || FBitsPerSample == 0) return 0;
  // The size field is unsigned on disk: a RIFF size above 2 GiB must not go negative.
  double size = double(uint32_t(FFileSize)) - 44.0;
  return size * 8 / FSampleRate / FBitsPerSample / FChannels;
}
