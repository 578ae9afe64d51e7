// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/Resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

// Converts PCM in up to three stages, which Open chooses and Convert runs: 8-bit input is widened
// to 16, libswresample changes channels and rate, and ChangeDepth makes the final samples. Mid is
// the format between the last two stages; a null Swr means that no filter is needed. Open must
// succeed before Convert is called, and the filter keeps samples from one call to the next until
// it is drained. The Vorbis tables at the end stand apart from this.
uint64_t DefaultLayout(int channels) {
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, channels);
  const uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
  av_channel_layout_uninit(&layout);
  return mask;
}

namespace {

// The format's layout as FFmpeg takes it; the usual one of the channel count
// when the mask names another number of channels.
AVChannelLayout LayoutFor(const TPcmFormat& f) {
  AVChannelLayout layout{};
  // A mask of 0 is refused here and also ends in the default. The channel counts must agree, since
  // the filter takes the size of a frame from this layout.
  if (av_channel_layout_from_mask(&layout, LayoutOf(f)) < 0 || layout.nb_channels != f.Channels) {
    av_channel_layout_uninit(&layout);
    av_channel_layout_default(&layout, f.Channels);
  }
  return layout;
}

// FFmpeg has no packed 24-bit sample format, so S24 gives NONE and Open refuses such input when it
// needs the filter.
AVSampleFormat AvFormatOf(TSampleFormat s) {
  switch (s) {
    case TSampleFormat::U8: return AV_SAMPLE_FMT_U8;
    case TSampleFormat::S16: return AV_SAMPLE_FMT_S16;
    case TSampleFormat::S32: return AV_SAMPLE_FMT_S32;
    case TSampleFormat::F32: return AV_SAMPLE_FMT_FLT;
    default: return AV_SAMPLE_FMT_NONE;
  }
}

}  // namespace

TPcmResampler::~TPcmResampler() { swr_free(&Swr); }

bool TPcmResampler::Open(int channels, int inRate, int outRate, TOutput output) {
  const TPcmFormat in{uint32_t(inRate), channels, 0, TSampleFormat::S16};
  TPcmFormat out = in;
  out.Rate = uint32_t(outRate);
  if (output == FloatPlanar) out.Sample = TSampleFormat::F32;
  // Set before the other Open runs, which reads it: planar output goes through the filter even at
  // equal rates, because the filter is what splits the channels.
  Planar = output == FloatPlanar;
  return Open(in, out);
}

bool TPcmResampler::Open(const TPcmFormat& in, const TPcmFormat& out) {
  swr_free(&Swr);
  In = in;
  Out = out;
  if (in.Channels < 1 || out.Channels < 1 || in.Rate == 0 || out.Rate == 0 || out.Sample == TSampleFormat::U8)
    return false;
  Widen = in.Sample == TSampleFormat::U8;
  TPcmFormat from = in;
  // The widened samples fill all 16 bits, so a Bits value meant for the 8-bit input no longer
  // applies.
  if (Widen) from.Sample = TSampleFormat::S16, from.Bits = 0;
  const bool remix = from.Channels != out.Channels || LayoutOf(from) != LayoutOf(out);
  if (!remix && from.Rate == out.Rate && !Planar) {
    Mid = from;
  } else {
    // 16-bit stays 16-bit through the filter; anything else goes through float.
    Mid = out;
    // The filter's output uses the whole sample, whatever Out.Bits says; a narrower Out then shows
    // up as a difference in Depth below.
    Mid.Bits = 0;
    if (!(from.Sample == TSampleFormat::S16 && out.Sample == TSampleFormat::S16)) Mid.Sample = TSampleFormat::F32;
    AVChannelLayout inLayout = LayoutFor(from), outLayout = LayoutFor(out);
    const AVSampleFormat inFormat = AvFormatOf(from.Sample);
    const AVSampleFormat midFormat = Planar ? AV_SAMPLE_FMT_FLTP : AvFormatOf(Mid.Sample);
    int err = inFormat == AV_SAMPLE_FMT_NONE ? -1
                                             : swr_alloc_set_opts2(&Swr, &outLayout, midFormat, int(out.Rate), &inLayout,
                                                                   inFormat, int(from.Rate), 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    // The usual downmix weights: centre and surrounds at -3 dB, no LFE, and the
    // whole normalised so that no sum of full-scale channels goes past full scale.
    if (err >= 0) {
      av_opt_set_double(Swr, "center_mix_level", M_SQRT1_2, 0);
      av_opt_set_double(Swr, "surround_mix_level", M_SQRT1_2, 0);
      av_opt_set_double(Swr, "lfe_mix_level", 0, 0);
      av_opt_set_double(Swr, "rematrix_maxval", 1.0, 0);
    }
    if (err < 0 || swr_init(Swr) < 0) {
      swr_free(&Swr);
      return false;
    }
  }
  // For example, S16 from 44100 to 48000 Hz leaves Mid equal to Out and the filter writes straight
  // to the caller, while S16 to S24 needs the extra stage. ChangeDepth writes one interleaved
  // plane, so planar output bypasses it.
  Depth = !Planar && (Mid.Sample != Out.Sample || Mid.ValidBits() != Out.ValidBits());
  return true;
}

int TPcmResampler::MaxOutFrames(int inFrames) const {
  // This counts the samples the filter still holds, so it can exceed what the rate ratio alone
  // gives.
  if (Swr) return swr_get_out_samples(Swr, inFrames);
  return inFrames;
}

int TPcmResampler::Convert(const void* in, int inFrames, uint8_t* const* out, int capacity) {
  const uint8_t* pcm = static_cast<const uint8_t*>(in);
  if (pcm && Widen) {
    const size_t n = size_t(inFrames) * size_t(In.Channels);
    Widened.resize(n * 2);
    for (size_t i = 0; i < n; ++i) {
      // Unsigned 8-bit is centred on 128: 0 becomes -32768, 128 becomes 0 and 255 becomes 32512.
      const uint16_t v = uint16_t(int16_t((int(pcm[i]) - 128) * 256));
      Widened[2 * i] = uint8_t(v & 0xFF);
      Widened[2 * i + 1] = uint8_t(v >> 8);
    }
    pcm = Widened.data();
  }
  if (!Swr) {
    if (!pcm) return 0;
    // Without a filter nothing is kept for later: frames beyond `capacity` are dropped, so it must
    // be at least `inFrames`.
    const int n = std::min(inFrames, capacity);
    if (Depth) ChangeDepth(pcm, n, out[0]);
    else std::memcpy(out[0], pcm, size_t(n) * size_t(Out.FrameBytes()));
    return n;
  }
  const uint8_t* planes[1] = {pcm};
  if (!Depth)
    return swr_convert(Swr, const_cast<uint8_t**>(out), capacity, pcm ? planes : nullptr, pcm ? inFrames : 0);
  // Sized by `capacity`, the limit given to the filter; output that does not fit stays in the
  // filter for the next call.
  Between.resize(size_t(std::max(capacity, 0)) * size_t(Mid.FrameBytes()));
  uint8_t* mid[1] = {Between.data()};
  const int got = swr_convert(Swr, mid, capacity, pcm ? planes : nullptr, pcm ? inFrames : 0);
  if (got > 0) ChangeDepth(Between.data(), got, out[0]);
  return got;
}

// A uniform number in [0, 1) from a xorshift generator: the same output for
// the same input, run after run.
double TPcmResampler::Tpdf() {
  auto next = [this] {
    // Seed must not be 0, a state that these shifts would never leave.
    Seed ^= Seed << 13;
    Seed ^= Seed >> 17;
    Seed ^= Seed << 5;
    return double(Seed) / 4294967296.0;
  };
  // The difference of two uniform numbers is triangular between -1 and 1 with mean 0, in steps of
  // the output depth. Drawing the first in its own statement fixes the order of the draws.
  const double a = next();
  return a - next();
}

void TPcmResampler::ChangeDepth(const uint8_t* in, int frames, uint8_t* out) {
  const size_t count = size_t(frames) * size_t(Out.Channels);
  const int inBytes = Mid.SampleBytes(), outBytes = Out.SampleBytes();
  const int inBits = Mid.ValidBits(), outBits = Out.ValidBits(), container = outBytes * 8;
  const bool fromFloat = Mid.Sample == TSampleFormat::F32;
  // Integer samples lose bits only with dither; float ones get it on the way to 16 bits.
  const bool dither = fromFloat ? outBits <= 16 : inBits > outBits;
  // Full scale at the output depth: 16 bits give 32768, hence a range of -32768 to 32767.
  const double scale = std::ldexp(1.0, outBits - 1);
  const int64_t most = int64_t(scale) - 1, least = -int64_t(scale);
  for (size_t i = 0; i < count; ++i, in += inBytes, out += outBytes) {
    // The sample as a value of 32 bits (integers) or its float.
    int32_t a = 0;
    float f = 0;
    // Integers are moved to the top of 32 bits so that all widths share one full scale: the 16-bit
    // 0x1234 becomes 0x12340000.
    switch (Mid.Sample) {
      case TSampleFormat::S16: a = int32_t(uint32_t(in[0]) << 16 | uint32_t(in[1]) << 24); break;
      case TSampleFormat::S24: a = int32_t(uint32_t(in[0]) << 8 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 24); break;
      case TSampleFormat::S32: std::memcpy(&a, in, 4); break;
      default: std::memcpy(&f, in, 4); break;
    }
    if (Out.Sample == TSampleFormat::F32) {
      const float v = fromFloat ? f : float(double(a) / 2147483648.0);
      std::memcpy(out, &v, 4);
      continue;
    }
    uint32_t y;
    if (!fromFloat && inBits <= outBits) {
      // No bits are lost, so a shift is enough: 0x12340000 for a 24-bit container becomes
      // 0x123400.
      y = uint32_t(a >> (32 - container));
    } else {
      double x = fromFloat ? double(f) * scale : std::ldexp(double(a), outBits - 32);
      if (dither) x += Tpdf();
      // Beyond full scale (a float over 1, or the dither at the top) it clips; NaN is 0.
      double r = std::floor(x + 0.5);
      // NaN fails both comparisons and so reaches the 0. A float of 1.0 going to 16 bits scales to
      // 32768 and is held at 32767.
      r = r >= double(least) ? std::min(r, double(most)) : (r < 0 ? double(least) : 0.0);
      // The value sits in the top bits of its container: 20 bits in a 24-bit sample are shifted up
      // by 4, so 1 is stored as 0x10.
      y = uint32_t(int64_t(r)) << (container - outBits);
    }
    for (int b = 0; b < outBytes; ++b) out[b] = uint8_t(y >> (8 * b));
  }
}

uint64_t VorbisLayout(int channels) {
  static const uint64_t kLayouts[8] = {
      AV_CH_LAYOUT_MONO,     AV_CH_LAYOUT_STEREO,      AV_CH_LAYOUT_SURROUND, AV_CH_LAYOUT_QUAD,
      AV_CH_LAYOUT_5POINT0_BACK, AV_CH_LAYOUT_5POINT1_BACK, AV_CH_LAYOUT_6POINT1, AV_CH_LAYOUT_7POINT1};
  // Other counts give 0, which TPcmFormat takes as the usual layout.
  return channels >= 1 && channels <= 8 ? kLayouts[channels - 1] : 0;
}

const int* VorbisOrder(int channels) {
  // Front left, centre, front right, the surrounds, the LFE last.
  static const int kOrders[8][8] = {{0},          {0, 1},          {0, 2, 1},          {0, 1, 2, 3},
                                    {0, 2, 1, 3, 4}, {0, 2, 1, 4, 5, 3}, {0, 2, 1, 5, 6, 4, 3}, {0, 2, 1, 6, 7, 4, 5, 3}};
  // With 6 channels, position 1 takes channel 2 (the centre) and position 5 takes channel 3 (the
  // LFE). The clamp keeps the row valid, but a row has only 8 entries, so a larger count must not
  // be used to index it.
  return kOrders[std::clamp(channels, 1, 8) - 1];
}
