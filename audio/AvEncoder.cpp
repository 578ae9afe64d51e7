// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/AvEncoder.h"

#include "audio/FdOutput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/error.h>
}

namespace {
std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}
}  // namespace

TAvEncoder::~TAvEncoder() { Free(); }

// Safe to call repeatedly and on a half-opened encoder, since each release accepts null. The
// FIFO's pointer is cleared by hand because its free function takes it by value. The output goes
// before the format context, which does not free a custom one. The error texts stay readable
// afterwards.
void TAvEncoder::Free() {
  av_audio_fifo_free(Fifo);
  Fifo = nullptr;
  av_frame_free(&Frame);
  av_packet_free(&Packet);
  CloseCodec();
  if (Format) {
    DetachOutput();
    avformat_free_context(Format);
    Format = nullptr;
  }
}

// The first failure is the one kept, so a trailer that fails after a failed write does not hide
// the cause. The result is always false, which lets callers return it directly.
bool TAvEncoder::Fail(const std::string& what, int code) {
  if (FError.empty()) FError = code ? what + ": " + ErrorText(code) : what;
  return false;
}

bool TAvEncoder::FailIo(const std::string& what, int code) {
  // AVERROR(e) is -e for the system's error numbers; FFmpeg's own lie far below.
  if (FError.empty() && code < 0 && code > -4096) FSystemError = -code;
  // This comes last because it fills FError, which the test above needs empty. On Linux a full
  // disk arrives as -28 and is stored as 28.
  return Fail(what, code);
}

bool TAvEncoder::OpenMuxer(const char* muxer) {
  const int r = avformat_alloc_output_context2(&Format, nullptr, muxer, nullptr);
  return r >= 0 || Fail(std::string("no muxer ") + muxer, r);
}

bool TAvEncoder::OpenCodec(const AVCodec* codec, int rate, int channels, AVSampleFormat format, int64_t bitRate) {
  return OpenCodec(codec, rate, channels, 0, format, bitRate, 0, nullptr);
}

bool TAvEncoder::OpenCodec(const AVCodec* codec, int rate, int channels, uint64_t layout, AVSampleFormat format,
                           int64_t bitRate, int bits, AVDictionary** options) {
  Codec = avcodec_alloc_context3(codec);
  if (!Codec) return Fail("out of memory");
  Codec->sample_rate = rate;
  // A mask that is invalid or names another number of speakers gives way to the default layout:
  // 0x3F means six speakers, so with two channels plain stereo is used.
  if (!layout || av_channel_layout_from_mask(&Codec->ch_layout, layout) < 0 ||
      Codec->ch_layout.nb_channels != channels) {
    av_channel_layout_uninit(&Codec->ch_layout);
    av_channel_layout_default(&Codec->ch_layout, channels);
  }
  Codec->sample_fmt = format;
  if (bits > 0) Codec->bits_per_raw_sample = bits;
  if (bitRate > 0) Codec->bit_rate = bitRate;
  // One tick is one sample, so timestamps are plain sample counts.
  Codec->time_base = AVRational{1, rate};
  // Such muxers want the codec's setup data in the file header, not in the packets. The flag has
  // to be set before the codec opens, and OpenMuxer has to come first.
  if (Format->oformat->flags & AVFMT_GLOBALHEADER) Codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int r = avcodec_open2(Codec, codec, options);
  if (options) av_dict_free(options);
  return r >= 0 || Fail("the encoder refused the format", r);
}

void TAvEncoder::CloseCodec() { avcodec_free_context(&Codec); }

bool TAvEncoder::AddStream(int frameSize, int fifoFrames) {
  Stream = avformat_new_stream(Format, nullptr);
  // Needs the opened codec, whose setup data is copied along with the format.
  if (!Stream || avcodec_parameters_from_context(Stream->codecpar, Codec) < 0) return Fail("out of memory");
  Stream->time_base = Codec->time_base;
  FrameSize = frameSize;
  Fifo = av_audio_fifo_alloc(Codec->sample_fmt, Codec->ch_layout.nb_channels, fifoFrames);
  Frame = av_frame_alloc();
  Packet = av_packet_alloc();
  return (Fifo && Frame && Packet) || Fail("out of memory");
}

bool TAvEncoder::AttachOutput(int* fd) {
  Format->pb = NewFdOutput(fd);
  if (!Format->pb) return Fail("out of memory");
  Format->flags |= AVFMT_FLAG_CUSTOM_IO;
  return true;
}

void TAvEncoder::DetachOutput() {
  if (Format) FreeFdOutput(&Format->pb);
}

bool TAvEncoder::WriteHeader(AVDictionary** metadata) {
  if (metadata) av_dict_copy(&Format->metadata, *metadata, 0);
  const int r = avformat_write_header(Format, nullptr);
  if (r < 0) return FailIo("cannot write the header", r);
  FHeaderWritten = true;
  return true;
}

int TAvEncoder::Fifoed() const { return Fifo ? av_audio_fifo_size(Fifo) : 0; }

bool TAvEncoder::Push(void* const* planes, int frames) {
  return frames <= 0 || av_audio_fifo_write(Fifo, const_cast<void**>(planes), frames) == frames ||
         Fail("out of memory");
}

bool TAvEncoder::EncodeFrames(bool last, bool shortLast) {
  // With frames of 1024 and 2500 samples waiting, two frames go out and 452 samples stay for the
  // next call. With last they form a frame of 452, or one of 1024 ending in 572 samples of
  // silence. FrameSize must be above zero.
  while (av_audio_fifo_size(Fifo) >= FrameSize || (last && av_audio_fifo_size(Fifo) > 0)) {
    const int n = std::min(av_audio_fifo_size(Fifo), FrameSize);
    // The codec may still hold the previous buffer, so each round gets a new one.
    av_frame_unref(Frame);
    Frame->nb_samples = n < FrameSize && !shortLast ? FrameSize : n;
    Frame->format = Codec->sample_fmt;
    Frame->sample_rate = Codec->sample_rate;
    if (av_channel_layout_copy(&Frame->ch_layout, &Codec->ch_layout) < 0 || av_frame_get_buffer(Frame, 0) < 0)
      return Fail("out of memory");
    // Silence goes in before the samples, so whatever they do not cover is already filled.
    av_samples_set_silence(Frame->data, 0, Frame->nb_samples, Codec->ch_layout.nb_channels, Codec->sample_fmt);
    if (av_audio_fifo_read(Fifo, reinterpret_cast<void**>(Frame->data), n) != n) return Fail("out of memory");
    Frame->pts = NextPts;
    NextPts += Frame->nb_samples;
    if (!Encode(Frame)) return false;
  }
  return true;
}

// Taking packets until the codec wants input (EAGAIN) leaves it ready for the next frame. A null
// frame starts the draining, which ends with AVERROR_EOF.
bool TAvEncoder::Encode(AVFrame* frame) {
  int r = avcodec_send_frame(Codec, frame);
  if (r < 0) return Fail("the encoder failed", r);
  while (true) {
    r = avcodec_receive_packet(Codec, Packet);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return Fail("the encoder failed", r);
    Packet->stream_index = Stream->index;
    // Writing the header may have changed the stream's time base.
    av_packet_rescale_ts(Packet, Codec->time_base, Stream->time_base);
    r = av_write_frame(Format, Packet);
    // The muxer does not take the packet over here, so it is released before the result is
    // checked.
    av_packet_unref(Packet);
    if (r < 0) return FailIo("cannot write", r);
  }
}

bool TAvEncoder::Finish() {
  bool ok = true;
  // The trailer completes a file cut short by an abort or a failed write too.
  if (FHeaderWritten) {
    const int r = av_write_trailer(Format);
    if (r < 0) ok = FailIo("cannot write the trailer", r);
  }
  if (Format && Format->pb) {
    avio_flush(Format->pb);
    // Flushing returns nothing; a failed write shows only in this field.
    if (Format->pb->error < 0) ok = FailIo("cannot write", Format->pb->error);
  }
  return ok;
}
