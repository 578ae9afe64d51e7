// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/FFmpegEncoder.h"

#include "convert/CommentPatch.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {
// Encoders that take any frame length get frames of this many samples.
constexpr int kDefaultFrame = 4096;
}  // namespace

TFFmpegEncoder::~TFFmpegEncoder() { FreeAll(); }

void TFFmpegEncoder::FreeAll() {
  // The encoder's state goes first, as it was attached to the address of Fd. Setting Fd to -1
  // makes a second call harmless, such as the destructor's after Close.
  Av.Free();
  if (Fd >= 0) ::close(Fd);
  Fd = -1;
}

bool TFFmpegEncoder::Fail(const std::string& what) {
  Failed = true;
  // The first reason is kept, since later failures often only follow from it. The result is false
  // so that callers can return it directly.
  if (FError.empty()) FError = what;
  return false;
}

bool TFFmpegEncoder::Check(bool ok) {
  // The text and the system error number are taken together, so both describe the same first
  // failure.
  if (!ok && FError.empty()) {
    FError = Av.Error();
    FSystemError = Av.SystemError();
  }
  if (!ok) Failed = true;
  return ok;
}

bool TFFmpegEncoder::Open(int fd, const TEncoderSetup& setup) {
  Fd = fd;
  const TPcmFormat pcm{uint32_t(std::max(setup.InRate, 0)), setup.Channels, setup.Layout, setup.Sample, setup.Bits};
  FrameBytes = pcm.FrameBytes();
  const AVSampleFormat format = setup.Sample == TSampleFormat::S16   ? AV_SAMPLE_FMT_S16
                                : setup.Sample == TSampleFormat::S32 ? AV_SAMPLE_FMT_S32
                                : setup.Sample == TSampleFormat::F32 ? AV_SAMPLE_FMT_FLT
                                                                     : AV_SAMPLE_FMT_NONE;
  if (fd < 0 || setup.Channels < 1 || setup.Channels > 8 || setup.InRate <= 0 || setup.OutRate <= 0 ||
      format == AV_SAMPLE_FMT_NONE)
    return Fail("no output or no audio format");
  const AVCodec* codec = avcodec_find_encoder_by_name(setup.Codec);
  if (!codec) return Fail(std::string("no encoder ") + setup.Codec);
  const bool opus = codec->id == AV_CODEC_ID_OPUS;
  AVDictionary* options = nullptr;
  // More than two channels in Ogg Opus: the Vorbis channel order, as players expect.
  if (opus && setup.Channels > 2) av_dict_set(&options, "mapping_family", "1", 0);
  if (!Check(Av.OpenMuxer(setup.Muxer)) ||
      !Check(Av.OpenCodec(codec, setup.OutRate, setup.Channels, setup.Layout, format, setup.BitRate,
                          setup.Sample == TSampleFormat::S32 ? pcm.ValidBits() : 0, &options)))
    return false;
  // OpusHead states the rate of the source the stream was made from, which a
  // decoder may return to; the encoder itself always runs at 48 kHz.
  if (opus && Av.Codec->extradata && Av.Codec->extradata_size >= 16 &&
      std::equal(Av.Codec->extradata, Av.Codec->extradata + 8, "OpusHead")) {
    for (int i = 0; i < 4; ++i) Av.Codec->extradata[12 + i] = uint8_t(uint32_t(setup.InRate) >> (8 * i));
  }
  const bool variable = codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
  const int frameSize = Av.Codec->frame_size > 0 && !variable ? Av.Codec->frame_size : kDefaultFrame;
  SmallLastFrame = variable || (codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
  if (!Check(Av.AddStream(frameSize, frameSize * 2))) return false;
  Resample = setup.InRate != setup.OutRate;
  TPcmFormat resampled = pcm;
  resampled.Rate = uint32_t(setup.OutRate);
  if (Resample && !Resampler.Open(pcm, resampled)) return Fail("cannot convert the sample rate");
  if (!Check(Av.AttachOutput(&Fd))) return false;
  AVDictionary* tags = nullptr;
  for (const auto& [key, value] : setup.Tags)
    if (!value.empty()) av_dict_set(&tags, key.c_str(), value.c_str(), 0);
  Flac = std::string(setup.Muxer) == "flac";
  Further = setup.Further;
  if (!Further.empty()) av_dict_set(&tags, kCommentPlaceholderName, CommentPlaceholder(Further).c_str(), 0);
  // The padding after FLAC's comments gets room for the picture; a metadata
  // block holds at most 2^24 - 1 bytes.
  constexpr size_t kFlacPadding = 8192, kFlacBlockMax = 0xFFFFFF;
  if (Flac && !setup.PictureBlock.empty()) {
    if (setup.PictureBlock.size() <= kFlacBlockMax) {
      PictureBlock = setup.PictureBlock;
      Av.Format->metadata_header_padding = int(std::min(PictureBlock.size() + kFlacPadding, kFlacBlockMax));
    } else {
      FPictureLeftOut = true;
    }
  }
  const bool written = Av.WriteHeader(&tags);
  av_dict_free(&tags);
  return Check(written);
}

bool TFFmpegEncoder::Push(const uint8_t* pcm, int frames) {
  // Interleaved PCM is a single plane, whatever the number of channels.
  void* planes[1] = {const_cast<uint8_t*>(pcm)};
  return Check(Av.Push(planes, frames));
}

bool TFFmpegEncoder::Write(const uint8_t* pcm, int frames) {
  // After a failure nothing more reaches the encoder; Close still has to be called to complete the
  // file.
  if (Failed) return false;
  if (!Resample) return Push(pcm, frames) && Check(Av.EncodeFrames(false, SmallLastFrame));
  // The capacity is an upper bound for the buffer; only the `got` frames really converted are
  // passed on.
  const int capacity = Resampler.MaxOutFrames(frames);
  if (capacity <= 0) return true;
  Resampled.resize(size_t(capacity) * size_t(FrameBytes));
  uint8_t* out[1] = {Resampled.data()};
  const int got = Resampler.Convert(pcm, frames, out, capacity);
  if (got < 0) return Fail("cannot convert the sample rate");
  return Push(Resampled.data(), got) && Check(Av.EncodeFrames(false, SmallLastFrame));
}

bool TFFmpegEncoder::Close() {
  bool ok = !Failed && Av.HeaderWritten();
  if (ok && Resample) {
    // What the resampler still holds.
    const int capacity = std::max(Resampler.MaxOutFrames(0), 0);
    Resampled.resize(size_t(capacity) * size_t(FrameBytes));
    uint8_t* out[1] = {Resampled.data()};
    // A null input of zero frames drains the resampler. This must precede the final EncodeFrames,
    // or the end of the sound would be lost.
    const int got = capacity > 0 ? Resampler.Convert(nullptr, 0, out, capacity) : 0;
    ok = got >= 0 && Push(Resampled.data(), got);
  }
  if (ok) ok = Check(Av.EncodeFrames(true, SmallLastFrame)) && Check(Av.Flush());
  // The trailer completes a file cut short by an abort or a failed write too.
  if (!Check(Av.Finish())) ok = false;
  // Patching needs the finished file and a descriptor that is still open, so it stands between the
  // trailer and the close. Without a written header there is no placeholder to replace.
  if (Av.HeaderWritten() && (!Further.empty() || !PictureBlock.empty())) {
    const bool patched = Flac ? PatchFlacComments(Fd, Further, PictureBlock) : PatchOggComments(Fd, Further);
    if (!patched) ok = Fail("cannot write the tags");
  }
  // Fd is taken out before FreeAll, which would otherwise close it without looking at the result.
  const int fd = Fd;
  Fd = -1;
  FreeAll();
  if (fd >= 0 && ::close(fd) != 0) {
    // This test must come before Fail, which fills FError; an earlier error keeps its own number.
    if (FError.empty()) FSystemError = errno;
    ok = Fail("cannot close the file");
  }
  return ok;
}
