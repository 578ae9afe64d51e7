// SPDX-License-Identifier: GPL-3.0-or-later
// Conversion of interleaved PCM from one TPcmFormat to another, for outputs and
// encoders that cannot take a source as it is: the channels remixed (more than
// an output holds are mixed down by the usual weights, normalised so that the
// mix never clips; the LFE channel is left out), the rate converted, and the
// sample format changed. A lower bit depth gets triangular (TPDF) dither, so
// the error has no bias and no correlation with the signal; float samples
// become 24 or 32-bit ones by rounding, which gives a float file made from
// integer samples its samples back.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/PcmFormat.h"

struct SwrContext;

class TPcmResampler {
public:
  enum TOutput { S16 = 0, FloatPlanar = 1 };
  TPcmResampler() = default;
  ~TPcmResampler();
  TPcmResampler(const TPcmResampler&) = delete;
  TPcmResampler& operator=(const TPcmResampler&) = delete;

  // 16-bit input of `channels` at `inRate` to `outRate`, 16-bit or planar float.
  bool Open(int channels, int inRate, int outRate, TOutput output);
  // Any format to any other (interleaved); false when it cannot be converted.
  bool Open(const TPcmFormat& in, const TPcmFormat& out);
  // Upper bound of the frames the next Convert of `inFrames` frames gives.
  int MaxOutFrames(int inFrames) const;
  // Converts `inFrames` frames of `in` (nullptr: drains what the filter holds) into
  // `out` (one plane when interleaved, one per channel for FloatPlanar) of
  // `capacity` frames. Gives the frames written, or -1 on failure.
  int Convert(const void* in, int inFrames, uint8_t* const* out, int capacity);

private:
  // Sample format conversion alone, `frames` frames of Mid to Out.
  void ChangeDepth(const uint8_t* in, int frames, uint8_t* out);
  double Tpdf();

  SwrContext* Swr = nullptr;
  TPcmFormat In, Mid, Out;
  bool Planar = false;
  bool Widen = false;   // U8 input made 16-bit first
  bool Depth = false;   // Mid differs from Out in its samples
  std::vector<uint8_t> Widened, Between;
  uint32_t Seed = 0x2545F491u;
};

// The layout Ogg Vorbis and Ogg Opus (mapping family 1) give 1 to 8 channels.
uint64_t VorbisLayout(int channels);
// Their order of those channels: position i of a Vorbis frame holds channel
// VorbisOrder(n)[i] of the same frame in speaker-bit order.
const int* VorbisOrder(int channels);
