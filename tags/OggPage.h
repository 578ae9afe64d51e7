// SPDX-License-Identifier: GPL-3.0-or-later
// The pages of an Ogg file, for its readers and its patchers alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tags/ByteSource.h"

// Ogg page header, little-endian:
//   0 "OggS" | 4 version 0 | 5 flags (1 continued packet, 2 first page, 4 last page)
//   6 granule position (8) | 14 stream serial (4) | 18 page sequence (4)
//  22 checksum (4) | 26 segment count | 27 segment table: lengths of 0..255; a
//  length below 255 ends a packet. The body follows the table.
constexpr size_t kOggHeader = 27;

// A page's header and segment table.
struct TOggPage {
  uint8_t Flags = 0;
  int64_t Granule = 0;
  uint32_t Serial = 0;
  uint8_t Segments = 0;
  uint8_t Table[255] = {};
  int64_t BodySize = 0;  // the table's sum
  int64_t BodyAt() const { return int64_t(kOggHeader) + Segments; }  // from the page's start
  int64_t Size() const { return BodyAt() + BodySize; }
};

// The header and table of the page at `pos`; false when no page of version 0
// begins there or its table is cut short.
bool ReadOggPageHead(TByteSource& source, int64_t pos, TOggPage& page);
// The page at `pos` whole, header to body, into `bytes`; false when there is
// none, its body is cut short, or (`checked`) its checksum is not sound.
bool ReadOggPage(TByteSource& source, int64_t pos, TOggPage& page, std::vector<uint8_t>& bytes, bool checked);

// Ogg's page checksum: CRC-32, polynomial 0x04C11DB7, not reflected, initial 0,
// over the page with its checksum field zero.
uint32_t OggPageCrc(const uint8_t* data, size_t n);
