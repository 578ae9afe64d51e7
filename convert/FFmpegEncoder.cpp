#include "convert/FFmpegEncoder.h"

#include "audio/FdOutput.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/error.h>
}

namespace {
// Encoders that take any frame length get frames of this many samples.
constexpr int kDefaultFrame = 4096;

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}
}  // namespace

TFFmpegEncoder::~TFFmpegEncoder() { FreeAll(); }

void TFFmpegEncoder::FreeAll() {
  av_audio_fifo_free(Fifo);
  Fifo = nullptr;
  av_frame_free(&Frame);
  av_packet_free(&Packet);
  avcodec_free_context(&Codec);
  if (Format) {
    FreeFdOutput(&Format->pb);
    avformat_free_context(Format);
    Format = nullptr;
  }
  if (Fd >= 0) ::close(Fd);
  Fd = -1;
}

bool TFFmpegEncoder::Fail(const std::string& what, int code) {
  Failed = true;
  if (FError.empty()) FError = code ? what + ": " + ErrorText(code) : what;
  return false;
}

bool TFFmpegEncoder::Open(int fd, const TEncoderSetup& setup) {
  Fd = fd;
  Channels = setup.Channels;
  if (fd < 0 || (Channels != 1 && Channels != 2) || setup.InRate <= 0 || setup.OutRate <= 0)
    return Fail("no output or no audio format");
  const AVCodec* codec = avcodec_find_encoder_by_name(setup.Codec);
  if (!codec) return Fail(std::string("no encoder ") + setup.Codec);
  int r = avformat_alloc_output_context2(&Format, nullptr, setup.Muxer, nullptr);
  if (r < 0) return Fail(std::string("no muxer ") + setup.Muxer, r);
  Codec = avcodec_alloc_context3(codec);
  if (!Codec) return Fail("out of memory");
  Codec->sample_rate = setup.OutRate;
  av_channel_layout_default(&Codec->ch_layout, Channels);
  Codec->sample_fmt = AV_SAMPLE_FMT_S16;
  if (setup.BitRate > 0) Codec->bit_rate = setup.BitRate;
  Codec->time_base = AVRational{1, setup.OutRate};
  if (Format->oformat->flags & AVFMT_GLOBALHEADER) Codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if ((r = avcodec_open2(Codec, codec, nullptr)) < 0) return Fail("the encoder refused the format", r);
  Stream = avformat_new_stream(Format, nullptr);
  if (!Stream || avcodec_parameters_from_context(Stream->codecpar, Codec) < 0) return Fail("out of memory");
  Stream->time_base = Codec->time_base;

  const bool variable = codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
  FrameSize = Codec->frame_size > 0 && !variable ? Codec->frame_size : kDefaultFrame;
  SmallLastFrame = variable || (codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
  Resample = setup.InRate != setup.OutRate;
  Fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, Channels, FrameSize * 2);
  Frame = av_frame_alloc();
  Packet = av_packet_alloc();
  if (!Fifo || !Frame || !Packet) return Fail("out of memory");
  if (Resample && !Resampler.Open(Channels, setup.InRate, setup.OutRate, TPcmResampler::S16))
    return Fail("cannot convert the sample rate");

  Format->pb = NewFdOutput(&Fd);
  if (!Format->pb) return Fail("out of memory");
  Format->flags |= AVFMT_FLAG_CUSTOM_IO;
  for (const auto& [key, value] : setup.Tags)
    if (!value.empty()) av_dict_set(&Format->metadata, key.c_str(), value.c_str(), 0);
  if ((r = avformat_write_header(Format, nullptr)) < 0) return Fail("cannot write the header", r);
  HeaderWritten = true;
  return true;
}

bool TFFmpegEncoder::Push(const int16_t* pcm, int frames) {
  void* planes[1] = {const_cast<int16_t*>(pcm)};
  return frames <= 0 || av_audio_fifo_write(Fifo, planes, frames) == frames || Fail("out of memory");
}

bool TFFmpegEncoder::Write(const int16_t* pcm, int frames) {
  if (Failed) return false;
  if (!Resample) return Push(pcm, frames) && EncodeFrames(false);
  const int capacity = Resampler.MaxOutFrames(frames);
  if (capacity <= 0) return true;
  Resampled.resize(size_t(capacity) * size_t(Channels));
  uint8_t* out[1] = {reinterpret_cast<uint8_t*>(Resampled.data())};
  const int got = Resampler.Convert(pcm, frames, out, capacity);
  if (got < 0) return Fail("cannot convert the sample rate");
  return Push(Resampled.data(), got) && EncodeFrames(false);
}

bool TFFmpegEncoder::EncodeFrames(bool last) {
  while (av_audio_fifo_size(Fifo) >= FrameSize || (last && av_audio_fifo_size(Fifo) > 0)) {
    int n = std::min(av_audio_fifo_size(Fifo), FrameSize);
    av_frame_unref(Frame);
    // A last short frame is filled up with silence where the encoder needs whole frames.
    Frame->nb_samples = n < FrameSize && !SmallLastFrame ? FrameSize : n;
    Frame->format = AV_SAMPLE_FMT_S16;
    Frame->sample_rate = Codec->sample_rate;
    if (av_channel_layout_copy(&Frame->ch_layout, &Codec->ch_layout) < 0 || av_frame_get_buffer(Frame, 0) < 0)
      return Fail("out of memory");
    std::fill_n(Frame->data[0], size_t(Frame->nb_samples) * 2 * size_t(Channels), uint8_t(0));
    if (av_audio_fifo_read(Fifo, reinterpret_cast<void**>(Frame->data), n) != n) return Fail("out of memory");
    Frame->pts = NextPts;
    NextPts += Frame->nb_samples;
    if (!Encode(Frame)) return false;
  }
  return true;
}

bool TFFmpegEncoder::Encode(AVFrame* frame) {
  int r = avcodec_send_frame(Codec, frame);
  if (r < 0) return Fail("the encoder failed", r);
  while (true) {
    r = avcodec_receive_packet(Codec, Packet);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return Fail("the encoder failed", r);
    Packet->stream_index = Stream->index;
    av_packet_rescale_ts(Packet, Codec->time_base, Stream->time_base);
    r = av_write_frame(Format, Packet);
    av_packet_unref(Packet);
    if (r < 0) return Fail("cannot write", r);
  }
}

bool TFFmpegEncoder::Close() {
  bool ok = !Failed && HeaderWritten;
  if (ok && Resample) {
    // What the resampler still holds.
    const int capacity = std::max(Resampler.MaxOutFrames(0), 0);
    Resampled.resize(size_t(capacity) * size_t(Channels));
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(Resampled.data())};
    const int got = capacity > 0 ? Resampler.Convert(nullptr, 0, out, capacity) : 0;
    ok = got >= 0 && Push(Resampled.data(), got);
  }
  if (ok) ok = EncodeFrames(true) && Encode(nullptr);
  // The trailer completes a file cut short by an abort or a failed write too.
  if (HeaderWritten) {
    const int r = av_write_trailer(Format);
    if (r < 0) ok = Fail("cannot write the trailer", r);
  }
  if (Format && Format->pb) {
    avio_flush(Format->pb);
    if (Format->pb->error < 0) ok = Fail("cannot write", Format->pb->error);
  }
  const int fd = Fd;
  Fd = -1;
  FreeAll();
  if (fd >= 0 && ::close(fd) != 0) ok = Fail("cannot close the file");
  return ok;
}
