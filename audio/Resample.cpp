// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/Resample.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

TPcmResampler::~TPcmResampler() { swr_free(&Swr); }

bool TPcmResampler::Open(int channels, int inRate, int outRate, TOutput output) {
  swr_free(&Swr);
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channels);
  int err = swr_alloc_set_opts2(&Swr, &layout, output == S16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP,
                                outRate, &layout, AV_SAMPLE_FMT_S16, inRate, 0, nullptr);
  av_channel_layout_uninit(&layout);
  if (err < 0 || swr_init(Swr) < 0) {
    swr_free(&Swr);
    return false;
  }
  return true;
}

int TPcmResampler::MaxOutFrames(int inFrames) const {
  return Swr ? swr_get_out_samples(Swr, inFrames) : 0;
}

int TPcmResampler::Convert(const int16_t* in, int inFrames, uint8_t* const* out, int capacity) {
  if (!Swr) return -1;
  const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(in)};
  return swr_convert(Swr, const_cast<uint8_t**>(out), capacity, in ? planes : nullptr, in ? inFrames : 0);
}
