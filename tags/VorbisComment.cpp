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

// Ogg page header, little-endian:
//   0 "OggS" | 4 version | 5 type (0x01 continues a packet) | 6 granule position (8)
//  14 stream (4) | 18 sequence (4) | 22 checksum (4) | 26 segment count | 27 segment table

bool TOggPacketBytes::Start(int64_t page) {
  uint8_t h[27];
  if (!Source.ReadExact(page, h, sizeof h) || std::memcmp(h, "OggS", 4) != 0) return false;
  Serial = GetU32LE(h + 14);
  return EnterPage(page, h);
}

bool TOggPacketBytes::EnterPage(int64_t page, const uint8_t* h) {
  uint8_t lacing[255];
  const size_t segments = h[26];
  if (!Source.ReadExact(page + 27, lacing, segments)) return false;
  Pos = page + 27 + int64_t(segments);
  Left = 0;
  Continues = true;
  uint64_t body = 0;
  for (size_t i = 0; i < segments; ++i) {
    body += lacing[i];
    if (Continues) Left += lacing[i];
    if (lacing[i] < 255) Continues = false;
  }
  NextPagePos = Pos + int64_t(body);
  return true;
}

bool TOggPacketBytes::NextPage() {
  uint8_t h[27];
  if (!Continues || !Source.ReadExact(NextPagePos, h, sizeof h) || std::memcmp(h, "OggS", 4) != 0 ||
      GetU32LE(h + 14) != Serial || !(h[5] & 0x01))
    return false;
  return EnterPage(NextPagePos, h);
}

bool TOggPacketBytes::Read(void* out, size_t n) {
  auto* p = static_cast<uint8_t*>(out);
  while (n > 0) {
    if (Left == 0 && !NextPage()) return false;
    const size_t take = size_t(std::min<uint64_t>(n, Left));
    if (!Source.ReadExact(Pos, p, take)) return false;
    Pos += int64_t(take), Left -= take, p += take, n -= take;
  }
  return true;
}

bool TOggPacketBytes::Skip(uint64_t n) {
  // Every page moves forward, so a skip ends within the file.
  while (n > 0) {
    if (Left == 0 && !NextPage()) return false;
    const uint64_t take = std::min<uint64_t>(n, Left);
    Pos += int64_t(take), Left -= take, n -= take;
  }
  return true;
}

void WalkVorbisComments(TSequentialBytes& bytes, size_t maxText, uint32_t maxCount,
                        const std::function<void(uint32_t index, const std::string& text)>& each) {
  uint32_t count = 0;
  for (uint32_t i = 0; i <= count; ++i) {
    uint8_t b[4];
    if (!bytes.Read(b, 4)) return;
    const uint32_t length = GetU32LE(b);
    std::string text(std::min<size_t>(length, maxText), '\0');
    if (!bytes.Read(&text[0], text.size())) return;
    each(i, text);
    if (!bytes.Skip(length - text.size())) return;
    if (i == 0) {
      if (!bytes.Read(b, 4)) return;
      count = std::min(GetU32LE(b), maxCount);
    }
  }
}
