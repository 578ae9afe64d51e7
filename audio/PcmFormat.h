// SPDX-License-Identifier: GPL-3.0-or-later
// What a stream of PCM is: its rate, its channels and their layout, and the
// form of one sample. Decoders describe their output with it, outputs and the
// player the input they take; positions and lengths count frames (one sample
// of every channel).
#pragma once

#include <cstdint>

enum class TSampleFormat { U8, S16 };

struct TPcmFormat {
  uint32_t Rate = 0;
  int Channels = 2;
  // Channel layout as a mask of speaker positions (FFmpeg's AV_CH_* bits); 0 is
  // the usual layout of the channel count.
  uint64_t Layout = 0;
  TSampleFormat Sample = TSampleFormat::S16;

  int SampleBytes() const { return Sample == TSampleFormat::U8 ? 1 : 2; }
  int FrameBytes() const { return Channels * SampleBytes(); }
  bool operator==(const TPcmFormat& o) const {
    return Rate == o.Rate && Channels == o.Channels && Layout == o.Layout && Sample == o.Sample;
  }
  bool operator!=(const TPcmFormat& o) const { return !(*this == o); }
};
