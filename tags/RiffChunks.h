// SPDX-License-Identifier: GPL-3.0-or-later
// The chunks of a RIFF file, walked in file order, for every reader of WAV.
#pragma once

#include <cstdint>
#include <cstring>

#include "tags/ByteSource.h"

// A chunk: its four-byte id, where its body starts and the size its header states
// (not checked against the file: each reader bounds what it reads of the body).
struct TRiffChunk {
  char Id[4] = {};
  int64_t Body = 0;
  uint32_t Size = 0;
  bool Is(const char* id) const { return std::memcmp(Id, id, 4) == 0; }
};

// "RIFF" | size (4, little-endian) | form ("WAVE"), then chunks of id (4) |
// size (4) | body, padded to an even length. The walk ends at the first chunk
// whose 8-byte header does not lie wholly before `end` (or cannot be read),
// and after kMaxChunks chunks: each step moves on by at least its header, and
// the count bounds the time a file of many tiny chunks takes.
class TRiffChunks {
public:
  static constexpr int kMaxChunks = 4096;
  // The chunks of a file of `form`.
  TRiffChunks(TByteSource& source, const char* form, int64_t end);
  // The chunks from `from` on (the sub-chunks of a LIST chunk's body).
  TRiffChunks(TByteSource& source, int64_t from, int64_t end) : FSource(source), FEnd(end), FPos(from), FValid(true) {}
  // False when a file does not begin with "RIFF" size `form`.
  bool Valid() const { return FValid; }
  uint32_t RiffSize() const { return FRiffSize; }
  // The next chunk; false at the end of the walk.
  bool Next(TRiffChunk& chunk);

private:
  TByteSource& FSource;
  int64_t FEnd;
  int64_t FPos = 12;
  int FCount = 0;
  bool FValid = false;
  uint32_t FRiffSize = 0;
};
