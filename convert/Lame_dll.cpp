// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/Lame_dll.h"

#include <lame/lame.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <set>

namespace {

struct TLameStream {
  lame_global_flags* Flags = nullptr;
  int Channels = 2;
  uint32_t ChunkSamples = 0;  // 16-bit samples of all channels per beEncodeChunk
  uint32_t BufferSize = 0;
};

std::set<TLameStream*>& LiveStreams() {
  static std::set<TLameStream*> streams;
  return streams;
}
// Streams of batch items on several threads share the set of live handles; LAME's
// set-up also fills tables of its own on first use, so it runs under the lock too.
std::mutex LameLock;

TLameStream* StreamFromHandle(HBE_STREAM h) {
  auto* s = reinterpret_cast<TLameStream*>(h);
  std::lock_guard<std::mutex> guard(LameLock);
  return LiveStreams().count(s) ? s : nullptr;
}

void Silent(const char*, va_list) {}

// Frames of this many sample frames go into one chunk: four MPEG-1 frames keep
// the calls few without making progress steps coarse.
constexpr uint32_t kFramesPerChunk = 4;

// MPEG-1, 2 and 2.5 together cover these rates; LAME encodes nothing else.
constexpr uint32_t kMp3Rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

uint32_t NearestMp3Rate(uint32_t rate) {
  uint32_t best = kMp3Rates[0];
  for (uint32_t r : kMp3Rates)
    if (std::labs(long(r) - long(rate)) < std::labs(long(best) - long(rate))) best = r;
  return best;
}

// The bit rates a frame can have: MPEG-1 (32 kHz and above) from 32 to 320
// kbit/s, MPEG-2 and 2.5 from 8 to 160.
bool BitrateFits(uint32_t rate, uint32_t kbps) {
  return rate >= 32000 ? kbps >= 32 && kbps <= 320 : kbps >= 8 && kbps <= 160;
}

// Whether one CBR frame of the stream holds the Info frame with the LAME tag:
// its side information and the 156 bytes of the tag. LAME leaves the tag out
// where it does not fit (32-56 kbit/s at 44.1 kHz in stereo, for one), and the
// decoders then play the encoder's delay and padding too.
bool InfoTagFits(lame_global_flags* gf) {
  constexpr int kLameTagBytes = 156;
  const bool mpeg1 = lame_get_version(gf) == 1, mono = lame_get_mode(gf) == MONO;
  const int sideInfo = (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17)) + 4 + (lame_get_error_protection(gf) ? 2 : 0);
  const int frameBytes = (mpeg1 ? 144000 : 72000) * lame_get_brate(gf) / lame_get_out_samplerate(gf);
  return frameBytes >= sideInfo + kLameTagBytes;
}

// A LAME encoder set up from the configuration record; `outRate` 0 lets LAME
// choose the output rate. Null when LAME refuses the parameters.
lame_global_flags* OpenLame(const decltype(BE_CONFIG::LHV1)& c, int channels, uint32_t outRate, bool abr) {
  lame_global_flags* gf = lame_init();
  if (!gf) return nullptr;
  lame_set_errorf(gf, Silent);
  lame_set_debugf(gf, Silent);
  lame_set_msgf(gf, Silent);
  lame_set_in_samplerate(gf, int(c.dwSampleRate));
  lame_set_num_channels(gf, channels);
  lame_set_out_samplerate(gf, int(outRate));
  // LAME has no dual-channel mode of its own; two independent channels are stereo.
  static constexpr MPEG_mode kModes[] = {STEREO, JOINT_STEREO, STEREO, MONO};
  lame_set_mode(gf, kModes[c.nMode]);
  static constexpr int kQuality[] = {5, 7, 2, 5};  // normal, low, high, voice
  lame_set_quality(gf, c.nPreset >= 0 && c.nPreset <= 3 ? kQuality[c.nPreset] : 5);
  lame_set_error_protection(gf, c.bCRC ? 1 : 0);
  lame_set_copyright(gf, c.bCopyright ? 1 : 0);
  lame_set_original(gf, c.bOriginal ? 1 : 0);
  lame_set_extension(gf, c.bPrivate ? 1 : 0);
  lame_set_emphasis(gf, int(c.dwEmphasis));
  lame_set_write_id3tag_automatic(gf, 0);
  // The first frame is a placeholder for the Xing/Info frame with the LAME tag,
  // which beInfoTag gives once the stream is flushed: decoders take the encoder
  // delay and padding from it and play exactly the samples given.
  lame_set_bWriteVbrTag(gf, 1);
  if (c.bEnableVBR) {
    lame_set_VBR(gf, vbr_default);
    lame_set_VBR_q(gf, std::clamp(c.nVBRQuality, 0, 9));
    if (c.dwBitrate) lame_set_VBR_min_bitrate_kbps(gf, int(c.dwBitrate));
    if (c.dwMaxBitrate) lame_set_VBR_max_bitrate_kbps(gf, int(c.dwMaxBitrate));
  } else if (abr) {
    lame_set_VBR(gf, vbr_abr);
    lame_set_VBR_mean_bitrate_kbps(gf, int(c.dwBitrate));
  } else {
    lame_set_VBR(gf, vbr_off);
    lame_set_brate(gf, int(c.dwBitrate));
  }
  if (lame_init_params(gf) < 0) {
    lame_close(gf);
    return nullptr;
  }
  return gf;
}

}  // namespace

void beVersion(BE_VERSION* version) {
  if (!version) return;
  *version = BE_VERSION();
  version->byDLLMajorVersion = 1;
  version->byDLLMinorVersion = 0;
  lame_version_t v;
  get_lame_version_numerical(&v);
  version->byMajorVersion = uint8_t(v.major);
  version->byMinorVersion = uint8_t(v.minor);
  version->byAlphaLevel = uint8_t(v.alpha);
  version->byBetaLevel = uint8_t(v.beta);
  std::strncpy(version->zHomepage, get_lame_url(), sizeof version->zHomepage - 1);
}

BE_ERR beInitStream(const BE_CONFIG* config, uint32_t* samples, uint32_t* bufferSize,
                    HBE_STREAM* stream) {
  if (!config || !samples || !bufferSize || !stream) return BE_ERR_INVALID_FORMAT_PARAMETERS;
  if (config->dwConfig != BE_CONFIG_LAME) return BE_ERR_INVALID_FORMAT;
  const auto& c = config->LHV1;
  if (c.dwSampleRate == 0 || c.nMode < BE_MP3_MODE_STEREO || c.nMode > BE_MP3_MODE_MONO)
    return BE_ERR_INVALID_FORMAT_PARAMETERS;

  std::lock_guard<std::mutex> guard(LameLock);
  const int channels = c.nMode == BE_MP3_MODE_MONO ? 1 : 2;
  const uint32_t rate = NearestMp3Rate(c.dwReSampleRate ? c.dwReSampleRate : c.dwSampleRate);
  // The output keeps the source's rate where its MPEG version has the bit
  // rate; where it has not (8-24 kbit/s at 32 kHz and above, more than 160
  // below), LAME picks the rate as for its command line rather than a higher
  // bit rate. A CBR stream whose frame is too small for the LAME tag is
  // encoded as ABR at the same mean bit rate: its tag frame is larger.
  const bool fixedRate = c.bEnableVBR || BitrateFits(rate, c.dwBitrate);
  lame_global_flags* gf = nullptr;
  for (bool abr : {false, true}) {
    if (gf) lame_close(gf);
    gf = OpenLame(c, channels, fixedRate ? rate : 0, abr);
    if (!gf) return BE_ERR_INVALID_FORMAT_PARAMETERS;
    if (c.bEnableVBR || InfoTagFits(gf)) break;
  }
  auto* s = new TLameStream;
  s->Flags = gf;
  s->Channels = channels;
  const uint32_t frames = uint32_t(lame_get_framesize(gf)) * kFramesPerChunk;
  s->ChunkSamples = frames * uint32_t(channels);
  // LAME's own bound for one call (1.25 x samples + 7200), scaled up when it
  // raises the rate of a low-rate source.
  const double ratio = std::max(1.0, double(lame_get_out_samplerate(gf)) / c.dwSampleRate);
  s->BufferSize = uint32_t(1.25 * frames * ratio) + 7200;
  LiveStreams().insert(s);
  *samples = s->ChunkSamples;
  *bufferSize = s->BufferSize;
  *stream = reinterpret_cast<HBE_STREAM>(s);
  return BE_ERR_SUCCESSFUL;
}

BE_ERR beEncodeChunk(HBE_STREAM stream, uint32_t samples, const int16_t* pcm, uint8_t* output,
                     uint32_t* outputBytes) {
  TLameStream* s = StreamFromHandle(stream);
  if (!s) return BE_ERR_INVALID_HANDLE;
  if (!output || !outputBytes || (samples && !pcm)) return BE_ERR_INVALID_FORMAT_PARAMETERS;
  *outputBytes = 0;
  if (samples > s->ChunkSamples) return BE_ERR_BUFFER_TOO_SMALL;
  const int frames = int(samples) / s->Channels;
  int n = s->Channels == 1
              ? lame_encode_buffer(s->Flags, pcm, pcm, frames, output, int(s->BufferSize))
              : lame_encode_buffer_interleaved(s->Flags, const_cast<short*>(pcm), frames, output,
                                               int(s->BufferSize));
  if (n < 0) return n == -1 ? BE_ERR_BUFFER_TOO_SMALL : BE_ERR_INVALID_FORMAT_PARAMETERS;
  *outputBytes = uint32_t(n);
  return BE_ERR_SUCCESSFUL;
}

BE_ERR beDeinitStream(HBE_STREAM stream, uint8_t* output, uint32_t* outputBytes) {
  TLameStream* s = StreamFromHandle(stream);
  if (!s) return BE_ERR_INVALID_HANDLE;
  if (!output || !outputBytes) return BE_ERR_INVALID_FORMAT_PARAMETERS;
  int n = lame_encode_flush(s->Flags, output, int(s->BufferSize));
  *outputBytes = n > 0 ? uint32_t(n) : 0;
  return n < 0 ? BE_ERR_BUFFER_TOO_SMALL : BE_ERR_SUCCESSFUL;
}

BE_ERR beInfoTag(HBE_STREAM stream, uint8_t* output, uint32_t size, uint32_t* bytes) {
  TLameStream* s = StreamFromHandle(stream);
  if (!s) return BE_ERR_INVALID_HANDLE;
  if (!output || !bytes) return BE_ERR_INVALID_FORMAT_PARAMETERS;
  const size_t n = lame_get_lametag_frame(s->Flags, output, size);
  if (n > size) return BE_ERR_BUFFER_TOO_SMALL;
  *bytes = uint32_t(n);
  return BE_ERR_SUCCESSFUL;
}

BE_ERR beCloseStream(HBE_STREAM stream) {
  TLameStream* s = StreamFromHandle(stream);
  if (!s) return BE_ERR_INVALID_HANDLE;
  {
    std::lock_guard<std::mutex> guard(LameLock);
    LiveStreams().erase(s);
  }
  lame_close(s->Flags);
  delete s;
  return BE_ERR_SUCCESSFUL;
}

BE_ERR beStreamFormat(HBE_STREAM stream, uint32_t* sampleRate, uint32_t* bitrate) {
  TLameStream* s = StreamFromHandle(stream);
  if (!s) return BE_ERR_INVALID_HANDLE;
  if (sampleRate) *sampleRate = uint32_t(lame_get_out_samplerate(s->Flags));
  if (bitrate)
    *bitrate = uint32_t(lame_get_VBR(s->Flags) == vbr_abr ? lame_get_VBR_mean_bitrate_kbps(s->Flags)
                                                           : lame_get_brate(s->Flags));
  return BE_ERR_SUCCESSFUL;
}
