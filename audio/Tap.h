// SPDX-License-Identifier: GPL-3.0-or-later
// A reader's view of a conversion's source, block by block.
#pragma once

#include <cstdint>

#include "audio/PcmFormat.h"

// Sees every block of the source as read, before conversion (checksums, loudness).
class TTap {
public:
  virtual ~TTap() = default;
  virtual void Take(const TPcmFormat& format, const uint8_t* pcm, uint32_t bytes) = 0;
};
