// SPDX-License-Identifier: GPL-3.0-or-later
// What a stream of PCM is: its rate, its channels and their layout, and the
// form of one sample. Decoders describe their output with it, outputs and the
// player the input they take; positions and lengths count frames (one sample
// of every channel).
#pragma once

#include <cstdint>

// Interleaved, little-endian. U8 is unsigned 8-bit; S24 three bytes a sample;
// S32 a 32-bit integer whose top `Bits` bits carry the value (lower bits 0);
// F32 IEEE float, full scale +-1.
enum class TSampleFormat { U8, S16, S24, S32, F32 };

struct TPcmFormat {
  uint32_t Rate = 0;
  int Channels = 2;
  // Channel layout as a mask of speaker positions (FFmpeg's AV_CH_* bits, which
  // are WAVE_FORMAT_EXTENSIBLE's); 0 is the usual layout of the channel count.
  uint64_t Layout = 0;
  TSampleFormat Sample = TSampleFormat::S16;
  // Bits of a sample that carry the value (20 in a 24-bit sample of a 20-bit
  // source); 0: all of them.
  int Bits = 0;

  int SampleBytes() const {
    switch (Sample) {
      case TSampleFormat::U8: return 1;
      case TSampleFormat::S16: return 2;
      case TSampleFormat::S24: return 3;
      default: return 4;
    }
  }
  int FrameBytes() const { return Channels * SampleBytes(); }
  int ValidBits() const { return Bits > 0 && Bits < SampleBytes() * 8 ? Bits : SampleBytes() * 8; }
};

// The usual layout of a channel count (FFmpeg's default), and a format's own
// layout or that one.
uint64_t DefaultLayout(int channels);
inline uint64_t LayoutOf(const TPcmFormat& f) { return f.Layout ? f.Layout : DefaultLayout(f.Channels); }

inline bool operator==(const TPcmFormat& a, const TPcmFormat& b) {
  return a.Rate == b.Rate && a.Channels == b.Channels && LayoutOf(a) == LayoutOf(b) && a.Sample == b.Sample &&
         a.ValidBits() == b.ValidBits();
}
inline bool operator!=(const TPcmFormat& a, const TPcmFormat& b) { return !(a == b); }
