// SPDX-License-Identifier: GPL-3.0-or-later
// The FFmpeg side of every encoder that writes a file: a codec, a muxer writing
// through an output descriptor, a FIFO of samples cut into the codec's frames,
// and the packets written as they come. The FLAC and Opus encoder and the WMA
// encoder stand on it.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/samplefmt.h>
}

struct AVAudioFifo;
struct AVCodec;
struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

class TAvEncoder {
public:
  TAvEncoder() = default;
  ~TAvEncoder();
  TAvEncoder(const TAvEncoder&) = delete;
  TAvEncoder& operator=(const TAvEncoder&) = delete;

  // Each step gives false on failure, with Error() saying what failed.
  bool OpenMuxer(const char* muxer);
  // Opens Codec for `channels` at `rate` taking `format` (bit rate 0: the codec's choice).
  bool OpenCodec(const AVCodec* codec, int rate, int channels, AVSampleFormat format, int64_t bitRate);
  // The same in the speaker layout `layout` (0: the usual one of the count),
  // with `bits` of each sample carrying the value (0: all) and the codec's own
  // `options` (taken over; may be null).
  bool OpenCodec(const AVCodec* codec, int rate, int channels, uint64_t layout, AVSampleFormat format,
                 int64_t bitRate, int bits, AVDictionary** options);
  void CloseCodec();
  // The stream of the codec, the FIFO (room for `fifoFrames` at first) and the
  // frame and packet; frames of `frameSize` samples go to the codec.
  bool AddStream(int frameSize, int fifoFrames);
  // The muxer writes through `*fd` from here on.
  bool AttachOutput(int* fd);
  bool WriteHeader(AVDictionary** metadata);
  // Samples in the codec's format, one plane per channel when it is planar.
  bool Push(void* const* planes, int frames);
  // Encodes the FIFO's whole frames; with `last` the rest too, as a short frame
  // where `shortLast`, else filled up with silence.
  bool EncodeFrames(bool last, bool shortLast);
  // Drains the codec.
  bool Flush() { return Encode(nullptr); }
  // The trailer (only after a header) and the output's buffer; the output stays attached.
  bool Finish();
  void DetachOutput();
  // Releases everything but the descriptor.
  void Free();

  int Fifoed() const;
  bool Failed() const { return !FError.empty(); }
  const std::string& Error() const { return FError; }
  // The system's error number when writing failed (a full disk), else 0.
  int SystemError() const { return FSystemError; }
  bool HeaderWritten() const { return FHeaderWritten; }

  AVFormatContext* Format = nullptr;
  AVCodecContext* Codec = nullptr;
  int FrameSize = 0;

private:
  bool Fail(const std::string& what, int code = 0);
  bool FailIo(const std::string& what, int code);
  bool Encode(AVFrame* frame);

  AVStream* Stream = nullptr;
  AVAudioFifo* Fifo = nullptr;
  AVFrame* Frame = nullptr;
  AVPacket* Packet = nullptr;
  int64_t NextPts = 0;
  bool FHeaderWritten = false;
  std::string FError;
  int FSystemError = 0;
};
