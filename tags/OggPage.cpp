// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/OggPage.h"

#include <array>
#include <cstring>

// Reads Ogg pages, whole or only their heads, and verifies checksums on request. The fixed header
// is read first because its byte 26 gives the table's length, and the table's sum in turn gives
// the body's. After a false return `page` may be partly overwritten.
bool ReadOggPageHead(TByteSource& source, int64_t pos, TOggPage& page) {
  uint8_t h[kOggHeader];
  if (!source.ReadExact(pos, h, kOggHeader) || std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) return false;
  page.Flags = h[5];
  page.Granule = int64_t(uint64_t(GetU32LE(h + 6)) | uint64_t(GetU32LE(h + 10)) << 32);
  page.Serial = GetU32LE(h + 14);
  page.Segments = h[26];
  if (!source.ReadExact(pos + int64_t(kOggHeader), page.Table, page.Segments)) return false;
  page.BodySize = 0;
  for (int i = 0; i < page.Segments; ++i) page.BodySize += page.Table[i];
  return true;
}

bool ReadOggPage(TByteSource& source, int64_t pos, TOggPage& page, std::vector<uint8_t>& bytes, bool checked) {
  if (!ReadOggPageHead(source, pos, page)) return false;
  bytes.resize(size_t(page.Size()));
  if (!source.ReadExact(pos, bytes.data(), bytes.size())) return false;
  if (!checked) return true;
  const uint32_t stated = GetU32LE(bytes.data() + 22);
  // Blanked only while the sum is taken and put back below, so `bytes` equals the source's page
  // even when the check fails.
  std::memset(bytes.data() + 22, 0, 4);
  const bool sound = OggPageCrc(bytes.data(), bytes.size()) == stated;
  SetLE(bytes.data() + 22, stated, 4);
  return sound;
}

uint32_t OggPageCrc(const uint8_t* data, size_t n) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      // For i = 1, seven shifts bring the bit to the top and the eighth leaves t[1] = 0x04C11DB7.
      for (int b = 0; b < 8; ++b) r = r & 0x80000000u ? (r << 1) ^ 0x04C11DB7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
  return crc;
}
