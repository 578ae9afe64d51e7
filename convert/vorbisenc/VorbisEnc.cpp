// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/vorbisenc/VorbisEnc.h"

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstddef>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#define VB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Input and output buffer size. A block of PCM encodes to far fewer bytes than it
// holds (Vorbis stays below 1/3 of 16-bit PCM even at its highest rates), so the
// output of one write, headers included, fits, and so does the end of the stream.
constexpr uint32_t kBufferSize = 65536;

struct TEncoder {
  vorbis_info Info;
  vorbis_comment Comments;
  vorbis_dsp_state Dsp;
  vorbis_block Block;
  ogg_stream_state Ogg;
  int Channels = 2;
  std::vector<uint8_t> Pending;  // pages not yet handed out
  size_t PendingOff = 0;
};

std::set<TEncoder*>& Live() {
  static std::set<TEncoder*> encoders;
  return encoders;
}

// The program encodes several files at once, one encoder each: only the set of
// live handles is shared.
std::mutex LiveLock;

TEncoder* FromHandle(HVB_STREAM h) {
  auto* e = reinterpret_cast<TEncoder*>(h);
  std::lock_guard<std::mutex> guard(LiveLock);
  return Live().count(e) ? e : nullptr;
}

bool Accepts(int channels, long rate, long bitrate) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  int r = vorbis_encode_setup_managed(&vi, channels, rate, -1, bitrate, -1);
  vorbis_info_clear(&vi);
  return r == 0;
}

// libvorbisenc takes average bit rates only within a range that depends on the
// rate and channel count (OV_EIMPL outside); the nearest accepted one, or 0.
// The search reaches down to 0, as a lossless multichannel source asks for
// several times what any Vorbis setting gives.
long NearestBitRate(int channels, long rate, long wanted) {
  if (Accepts(channels, rate, wanted)) return wanted;
  for (long step = 1000; step <= std::max(1000000L, wanted); step += 1000) {
    if (wanted - step > 0 && Accepts(channels, rate, wanted - step)) return wanted - step;
    if (Accepts(channels, rate, wanted + step)) return wanted + step;
  }
  return 0;
}

// libvorbisenc has bit-rate modes up to 50 kHz only; above, the quality that
// gives the wanted average at 48 kHz, found by halving the interval.
constexpr long kHighestManagedRate = 50000;
float QualityFor(int channels, long bitrate) {
  float low = -0.1f, high = 1.0f;
  for (int i = 0; i < 20; ++i) {
    const float q = (low + high) / 2;
    vorbis_info vi;
    vorbis_info_init(&vi);
    const bool ok = vorbis_encode_setup_vbr(&vi, channels, 48000, q) == 0 && vorbis_encode_setup_init(&vi) == 0;
    const long nominal = vi.bitrate_nominal;
    vorbis_info_clear(&vi);
    if (!ok) break;
    (nominal < bitrate ? low : high) = q;
  }
  return (low + high) / 2;
}

void AddComment(vorbis_comment* vc, const char* name, const char* value) {
  if (value && *value) vorbis_comment_add_tag(vc, name, value);
}

void Append(TEncoder* e, const ogg_page& page) {
  e->Pending.insert(e->Pending.end(), page.header, page.header + page.header_len);
  e->Pending.insert(e->Pending.end(), page.body, page.body + page.body_len);
}

// Runs the analysis on what the encoder holds and queues the finished pages.
void Drain(TEncoder* e) {
  ogg_packet packet;
  ogg_page page;
  while (vorbis_analysis_blockout(&e->Dsp, &e->Block) == 1) {
    vorbis_analysis(&e->Block, nullptr);
    vorbis_bitrate_addblock(&e->Block);
    while (vorbis_bitrate_flushpacket(&e->Dsp, &packet)) {
      ogg_stream_packetin(&e->Ogg, &packet);
      while (ogg_stream_pageout(&e->Ogg, &page)) Append(e, page);
    }
  }
}

uint32_t HandOut(TEncoder* e, uint8_t* output) {
  size_t n = std::min<size_t>(kBufferSize, e->Pending.size() - e->PendingOff);
  std::memcpy(output, e->Pending.data() + e->PendingOff, n);
  e->PendingOff += n;
  if (e->PendingOff == e->Pending.size()) {
    e->Pending.clear();
    e->PendingOff = 0;
  }
  return uint32_t(n);
}

void Destroy(TEncoder* e) {
  ogg_stream_clear(&e->Ogg);
  vorbis_block_clear(&e->Block);
  vorbis_dsp_clear(&e->Dsp);
  vorbis_comment_clear(&e->Comments);
  vorbis_info_clear(&e->Info);
  delete e;
}

}  // namespace

VB_EXPORT int vbEncOpen(const TVorbisFormat* format, const TVorbisTags* tags, uint32_t* reserved,
                        uint32_t* bufferSize, HVB_STREAM* stream) {
  if (!format || !bufferSize || !stream) return VB_ERR_PARAMETER;
  *stream = 0;
  if (reserved) *reserved = 0;
  if (format->Size < 32) return VB_ERR_PARAMETER;
  const int channels = int(format->Channels);
  const long rate = long(format->SampleRate);
  if (channels < 1 || channels > 8 || rate < 8000 || rate > 192000) return VB_ERR_FORMAT;
  const bool managed = rate <= kHighestManagedRate;
  const long bitrate = NearestBitRate(channels, managed ? rate : 48000, long(format->NominalBitRate));
  if (bitrate == 0) return VB_ERR_FORMAT;

  auto* e = new TEncoder;
  e->Channels = channels;
  vorbis_info_init(&e->Info);
  // Average bit rate without the bit-rate manager: the manager's hard limits
  // cost several times the encoding time and are not asked for.
  const bool set = managed ? vorbis_encode_setup_managed(&e->Info, channels, rate, -1, bitrate, -1) == 0 &&
                                 vorbis_encode_ctl(&e->Info, OV_ECTL_RATEMANAGE2_SET, nullptr) == 0
                           : vorbis_encode_setup_vbr(&e->Info, channels, rate, QualityFor(channels, bitrate)) == 0;
  if (!set || vorbis_encode_setup_init(&e->Info) != 0) {
    vorbis_info_clear(&e->Info);
    delete e;
    return VB_ERR_ENCODER;
  }
  vorbis_comment_init(&e->Comments);
  if (tags && tags->Size >= offsetof(TVorbisTags, Further)) {
    AddComment(&e->Comments, "TITLE", tags->Title);
    AddComment(&e->Comments, "ARTIST", tags->Artist);
    AddComment(&e->Comments, "ALBUM", tags->Album);
    AddComment(&e->Comments, "COMMENT", tags->Comment);
    AddComment(&e->Comments, "TRACKNUMBER", tags->TrackNumber);
    AddComment(&e->Comments, "DATE", tags->Date);
    AddComment(&e->Comments, "GENRE", tags->Genre);
    AddComment(&e->Comments, "ENCODER", tags->Encoder);
    AddComment(&e->Comments, "ENCODING_TIME", tags->EncodingTime);
  }
  if (tags && tags->Size >= sizeof(TVorbisTags) && tags->Further)
    for (const char* const* c = tags->Further; *c; ++c)
      if (**c) vorbis_comment_add(&e->Comments, *c);
  vorbis_analysis_init(&e->Dsp, &e->Info);
  vorbis_block_init(&e->Dsp, &e->Block);
  auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  ogg_stream_init(&e->Ogg, int(uint32_t(now ^ (now >> 32))) & 0x7FFFFFFF);

  ogg_packet header, comments, codebooks;
  vorbis_analysis_headerout(&e->Dsp, &e->Comments, &header, &comments, &codebooks);
  ogg_stream_packetin(&e->Ogg, &header);
  ogg_stream_packetin(&e->Ogg, &comments);
  ogg_stream_packetin(&e->Ogg, &codebooks);
  // The headers end their own pages so that the audio starts on a fresh page.
  ogg_page page;
  while (ogg_stream_flush(&e->Ogg, &page)) Append(e, page);

  {
    std::lock_guard<std::mutex> guard(LiveLock);
    Live().insert(e);
  }
  *bufferSize = kBufferSize;
  *stream = reinterpret_cast<HVB_STREAM>(e);
  return VB_OK;
}

namespace {

// Hands `frames` frames of interleaved samples to the encoder, `scale` making
// them full scale at +-1, and hands out what it made.
template <typename T>
void Encode(TEncoder* e, int frames, const T* pcm, float scale, uint8_t* output, uint32_t* outputBytes) {
  // Small pieces: the encoder moves what it holds after every block it takes out,
  // so a large backlog costs a copy per block. (Zero frames would end the stream.)
  constexpr int kPiece = 1024;
  const int channels = e->Channels;
  for (int done = 0; done < frames; done += kPiece) {
    const int n = std::min(kPiece, frames - done);
    const T* in = pcm + size_t(done) * size_t(channels);
    float** buffer = vorbis_analysis_buffer(&e->Dsp, n);
    for (int c = 0; c < channels; ++c) {
      float* to = buffer[c];
      for (int i = 0; i < n; ++i) to[i] = float(in[i * channels + c]) * scale;
    }
    vorbis_analysis_wrote(&e->Dsp, n);
    Drain(e);
  }
  *outputBytes = HandOut(e, output);
}

}  // namespace

VB_EXPORT int vbEncWrite(HVB_STREAM stream, uint32_t samples, const int16_t* pcm, uint8_t* output,
                         uint32_t* outputBytes) {
  TEncoder* e = FromHandle(stream);
  if (!e) return VB_ERR_HANDLE;
  if (!output || !outputBytes || (samples && !pcm) || samples > kBufferSize / 2) return VB_ERR_PARAMETER;
  Encode(e, int(samples) / e->Channels, pcm, 1.0f / 32768.0f, output, outputBytes);
  return VB_OK;
}

VB_EXPORT int vbEncWriteFloat(HVB_STREAM stream, uint32_t samples, const float* pcm, uint8_t* output,
                              uint32_t* outputBytes) {
  TEncoder* e = FromHandle(stream);
  if (!e) return VB_ERR_HANDLE;
  if (!output || !outputBytes || (samples && !pcm) || samples > kBufferSize / 4) return VB_ERR_PARAMETER;
  Encode(e, int(samples) / e->Channels, pcm, 1.0f, output, outputBytes);
  return VB_OK;
}

VB_EXPORT int vbEncClose(HVB_STREAM stream, uint8_t* output, uint32_t* outputBytes) {
  TEncoder* e = FromHandle(stream);
  if (!e) return VB_ERR_HANDLE;
  vorbis_analysis_wrote(&e->Dsp, 0);
  Drain(e);
  ogg_page page;
  while (ogg_stream_flush(&e->Ogg, &page)) Append(e, page);
  uint32_t n = 0;
  if (output) n = HandOut(e, output);
  if (outputBytes) *outputBytes = n;
  {
    std::lock_guard<std::mutex> guard(LiveLock);
    Live().erase(e);
  }
  Destroy(e);
  return VB_OK;
}
