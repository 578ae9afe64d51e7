// SPDX-License-Identifier: GPL-3.0-or-later
// FLAC, native (.flac) or in Ogg: the stream information block and the Vorbis
// comment block; playing time from the sample count, or in Ogg from the last
// granule position. No audio is decoded.
#pragma once

#include <cstdint>
#include <string>

#include "tags/TagFields.h"

class TByteSource;
class TSequentialBytes;

class TFLACfile {
public:
  // False when the file cannot be opened or holds no FLAC stream information.
  bool LoadFromFile(const std::string& path);
  // Pictures are read, or with TPictureBytes::Note only noted.
  bool Load(TByteSource& source, TPictureBytes pictures = TPictureBytes::Read);

  bool IsValid() const { return FValid; }
  bool InOgg() const { return FInOgg; }
  uint32_t SampleRate() const { return FSampleRate; }
  uint8_t Channels() const { return FChannels; }
  uint8_t BitsPerSample() const { return FBitsPerSample; }
  // Per channel; 0 unknown. A stream information block that counts none (the
  // encoder wrote to a pipe) gives way to the last frame's position.
  uint64_t SampleCount() const { return FSampleCount; }
  double Duration() const;   // seconds
  int BitRate() const;       // average kbit/s over the whole file
  bool HasTag() const { return FHasTag; }
  const TTagFields& Tags() const { return FTags; }
  // Hands the tags over, leaving none: a reading done with them need not copy them.
  TTagFields TakeTags() { return std::move(FTags); }
  const std::string& Vendor() const { return FVendor; }

private:
  void ReadStreamInfo(const uint8_t* info);
  void TakeComments(TSequentialBytes& body);
  void TakePicture(TByteSource& block);
  uint64_t CountFromLastFrame(TByteSource& source, int64_t audio) const;
  bool FValid = false, FInOgg = false, FHasTag = false;
  uint32_t FSampleRate = 0;
  uint8_t FChannels = 0, FBitsPerSample = 0;
  uint64_t FSampleCount = 0;
  uint32_t FBlockSize = 0, FMaxFrame = 0;
  int64_t FFileSize = 0;
  TTagFields FTags;
  TPictureBytes FPictures = TPictureBytes::Read;
  std::string FVendor;
};

// Average kbit/s of `bytes` over `seconds`, rounded; 0 when either is unknown.
int AverageKbps(int64_t bytes, double seconds);
