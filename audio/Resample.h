// SPDX-License-Identifier: GPL-3.0-or-later
// Rate and sample-format conversion of interleaved 16-bit PCM, for encoders that
// cannot take a source's own rate (or want float samples).
#pragma once

#include <cstdint>

struct SwrContext;

class TPcmResampler {
public:
  enum TOutput { S16 = 0, FloatPlanar = 1 };
  TPcmResampler() = default;
  ~TPcmResampler();
  TPcmResampler(const TPcmResampler&) = delete;
  TPcmResampler& operator=(const TPcmResampler&) = delete;

  bool Open(int channels, int inRate, int outRate, TOutput output);
  // Upper bound of the frames the next Convert of `inFrames` frames gives.
  int MaxOutFrames(int inFrames) const;
  // Converts `inFrames` frames of `in` (nullptr: drains what the filter holds) into
  // `out` (one plane for S16, one per channel for FloatPlanar) of `capacity` frames.
  // Gives the frames written, or -1 on failure.
  int Convert(const int16_t* in, int inFrames, uint8_t* const* out, int capacity);

private:
  SwrContext* Swr = nullptr;
};
