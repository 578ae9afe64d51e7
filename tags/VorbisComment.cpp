// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/VorbisComment.h"

#include <algorithm>
#include <cstring>

#include "tags/ByteSource.h"

bool TRangeBytes::Read(void* out, size_t n) {
  if (int64_t(n) > End - Pos || !Source.ReadExact(Pos, out, n)) return false;
  Pos += int64_t(n);
  return true;
}

bool TRangeBytes::Skip(uint64_t n) {
  if (n > uint64_t(std::max<int64_t>(0, End - Pos))) return false;
  Pos += int64_t(n);
  return true;
}

void WalkVorbisComments(TSequentialBytes& bytes, uint32_t maxCount, const TVorbisCommentEach& each,
                        const TVorbisCommentWant& want) {
  constexpr uint64_t kFirst = 64;
  uint32_t count = 0;
  std::string text;  // one buffer for all: most comments fit what an earlier one took
  for (uint32_t i = 0; i <= count; ++i) {
    uint8_t b[4];
    if (!bytes.Read(b, 4)) return;
    const uint32_t length = GetU32LE(b);
    text.clear();
    for (uint64_t target = std::min<uint64_t>(length, kFirst); target > text.size();
         target = std::min<uint64_t>(length, want(i, text, length))) {
      // Read in steps, so that a length the packet does not hold costs no more
      // memory than the bytes that are there.
      while (text.size() < target) {
        const size_t have = text.size(), step = size_t(std::min<uint64_t>(target - have, uint64_t(1) << 20));
        text.resize(have + step);
        if (!bytes.Read(&text[have], step)) return;
      }
    }
    each(i, text, length);
    if (!bytes.Skip(length - text.size())) return;
    if (i == 0) {
      if (!bytes.Read(b, 4)) return;
      count = std::min(GetU32LE(b), maxCount);
    }
  }
}
