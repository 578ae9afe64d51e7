// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/RiffChunks.h"

// Checks the 12-byte file header, then steps from one chunk header to the next without reading
// bodies; after a failed check Next gives nothing.
TRiffChunks::TRiffChunks(TByteSource& source, const char* form, int64_t end) : FSource(source), FEnd(end) {
  uint8_t h[12];
  FValid = source.ReadExact(0, h, 12) && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, form, 4) == 0;
  if (FValid) FRiffSize = GetU32LE(h + 4);
}

bool TRiffChunks::Next(TRiffChunk& chunk) {
  uint8_t h[8];
  if (!FValid || FCount >= kMaxChunks || FEnd - FPos < 8 || !FSource.ReadExact(FPos, h, 8)) return false;
  ++FCount;
  std::memcpy(chunk.Id, h, 4);
  chunk.Size = GetU32LE(h + 4);
  chunk.Body = FPos + 8;
  // The stated size omits the pad byte: size 5 at 12 puts the next header at 26.
  FPos = chunk.Body + int64_t(chunk.Size) + (chunk.Size & 1);
  return true;
}
