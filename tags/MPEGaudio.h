// SPDX-License-Identifier: GPL-3.0-or-later
// MPEG audio (Layers I to III; MPEG-1, MPEG-2 and MPEG-2.5): the first frame,
// confirmed by the next one, its Xing or VBRI header, and the ID3v1 and ID3v2
// tags of the same file. No audio is decoded.
#pragma once

#include <cstdint>
#include <string>

#include "tags/ID3v1.h"
#include "tags/ID3v2.h"

class TByteSource;

struct FrameHeader {
  bool Found;
  int32_t Offset;  // in the buffer that was searched
  uint16_t FrameLength;
  bool ZeroesAfterHeader;
  uint8_t HeaderBytes[4];
  uint8_t VersionCode;  // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
  uint8_t LayerCode;    // 0 reserved, 1 Layer III, 2 Layer II, 3 Layer I
  bool Protected;
  uint16_t BitRateIndex;
  uint16_t SampleRateIndex;
  bool Padded;
  bool PrivateBit;
  uint8_t ModeCode;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
  uint8_t ModeExtension;
  bool Copyrighted;
  bool Original;
  uint8_t EmphasisCode;
};

struct VbrHeader {
  bool Found;
  char Kind[4];  // "Xing", "Info" or "VBRI"
  int32_t FrameCount;
  int32_t ByteCount;
  uint8_t Quality;
  std::string EncoderMark;  // 8 characters of a Xing header, empty for VBRI
};

class TMPEGaudio {
public:
  static constexpr size_t kScanBuffer = 3458;
  static constexpr size_t kFirstScan = 1536;  // read first of it: a 320 kbit/s frame and the next header

  TMPEGaudio() { Clear(); }
  void Clear();
  // True when every read ran without failure; callers judge the file by IsValid.
  bool LoadFromFile(const std::string& path);
  // Pictures are read, or with TPictureBytes::Note only noted.
  bool Load(TByteSource& source, TPictureBytes pictures = TPictureBytes::Read);

  int64_t FileSize() const { return FFileSize; }
  const std::string& EncoderMark() const { return FEncoderMark; }
  const VbrHeader& Vbr() const { return FVbr; }
  const FrameHeader& FirstFrame() const { return FFirstFrame; }
  TID3v1& ID3v1Tag() { return FID3v1; }
  const TID3v1& ID3v1Tag() const { return FID3v1; }
  TID3v2& ID3v2Tag() { return FID3v2; }
  const TID3v2& ID3v2Tag() const { return FID3v2; }

  uint16_t BitRate() const;     // kbit/s
  uint16_t SampleRate() const;  // Hz
  double Duration() const;      // seconds
  bool IsValid() const;
  // 1 for mono frames, else 2; 0 without a frame.
  int Channels() const;

private:
  int64_t FFileSize;
  std::string FEncoderMark;
  VbrHeader FVbr;
  // Rate of the audio frame after an "Info" frame, which may be coded lower.
  uint16_t FInfoBitRate = 0;
  FrameHeader FFirstFrame;
  TID3v1 FID3v1;
  TID3v2 FID3v2;
};
