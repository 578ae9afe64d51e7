// SPDX-License-Identifier: GPL-3.0-or-later
// Where each part of an Ogg Vorbis file starts and ends in the samples its
// packets decode to, from the granule positions of its pages: a part is as long
// as its last granule position less its start, the first page's granule
// position less the samples of the packets completed there (the first packet
// makes none). A start below 0 leaves that many samples out at the front,
// unless the first audio page is also the last, whose end is cut instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TByteSource;

struct TVorbisLink {
  int64_t Start = 0;  // the file position of its first page
  // Its identification and setup headers (the comment left empty), laced as
  // FFmpeg's Vorbis decoder takes them.
  std::vector<uint8_t> Headers;
  uint32_t Rate = 0;
  int64_t Decoded = 0;  // samples its packets decode to
  int64_t Skip = 0;     // left out at the start
  int64_t Length = 0;   // given out after them
};

// The parts in file order; empty when the file holds no Vorbis stream whose
// headers can be read.
std::vector<TVorbisLink> VorbisLinks(TByteSource& file);
