// SPDX-License-Identifier: GPL-3.0-or-later
// An audio file written by one of FFmpeg's encoders and muxers (FLAC in its own
// container, Opus in Ogg) from interleaved PCM, through an output
// descriptor made by CreateOutputFile. Tags go to the container's metadata,
// which both muxers write as Vorbis comments.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "audio/AvEncoder.h"
#include "audio/Resample.h"
#include "tags/TagFields.h"

struct TEncoderSetup {
  const char* Muxer;        // "flac", "opus"
  const char* Codec;        // "flac", "libopus"
  int Channels = 2;         // 1 to 8
  uint64_t Layout = 0;      // speaker bits of the channels; 0: the usual ones
  TSampleFormat Sample = TSampleFormat::S16;  // S16, S32 or F32
  int Bits = 0;             // of an S32 sample that carry the value; 0: all
  int InRate = 44100;       // of the PCM written
  int OutRate = 44100;      // of the file; the PCM is resampled when they differ
  int64_t BitRate = 0;      // bit/s; 0 leaves the encoder's own choice
  // FFmpeg metadata keys ("title", "artist", ...) and UTF-8 values; empty ones are left out.
  std::vector<std::pair<std::string, std::string>> Tags;
  // Vorbis comments written beside Tags, repeated names included (CommentPatch).
  TTagExtras Further;
  // FLAC only: PICTURE blocks, each its 4-byte block header and content
  // (FlacPictureBlocks), at most 2^24 - 1 bytes together.
  std::string PictureBlock;
};

class TFFmpegEncoder {
public:
  TFFmpegEncoder() = default;
  ~TFFmpegEncoder();
  TFFmpegEncoder(const TFFmpegEncoder&) = delete;
  TFFmpegEncoder& operator=(const TFFmpegEncoder&) = delete;

  // Takes `fd` over (closed by Close or the destructor) and writes the header;
  // false when the encoder or muxer refuses, with the reason in Error().
  bool Open(int fd, const TEncoderSetup& setup);
  // Whole frames of interleaved samples of the setup's format.
  bool Write(const uint8_t* pcm, int frames);
  // Encodes what is left (a last short frame included), writes the trailer and
  // closes the file; false when anything could not be written.
  bool Close();
  const std::string& Error() const { return FError; }
  // The picture was too large for a FLAC metadata block and is not in the file.
  bool PictureLeftOut() const { return FPictureLeftOut; }
  // The system's error number behind Error() (a full disk), 0 for the encoder's own.
  int SystemError() const { return FSystemError; }

private:
  bool Fail(const std::string& what);
  // Takes the failure of a step of Av as this encoder's.
  bool Check(bool ok);
  bool Push(const uint8_t* pcm, int frames);
  void FreeAll();

  int Fd = -1;
  bool Flac = false;
  TTagExtras Further;
  std::string PictureBlock;
  bool FPictureLeftOut = false;
  TAvEncoder Av;
  TPcmResampler Resampler;
  std::vector<uint8_t> Resampled;
  int FrameBytes = 4;
  bool Resample = false, SmallLastFrame = false, Failed = false;
  std::string FError;
  int FSystemError = 0;
};
