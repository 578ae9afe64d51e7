// SPDX-License-Identifier: GPL-3.0-or-later
// AIFF and AIFF-C (.aif, .aiff, .aifc): the common chunk, the text chunks and an
// ID3v2 tag in an "ID3 " chunk, which carries what the text chunks cannot
// (album, year, genre). No audio is read.
#pragma once

#include <cstdint>
#include <string>

#include "tags/TagFields.h"

class TByteSource;

class TAIFFfile {
public:
  bool LoadFromFile(const std::string& path);
  // Pictures are read, or with TPictureBytes::Note only noted.
  bool Load(TByteSource& source, TPictureBytes pictures = TPictureBytes::Read);

  // A common chunk with 1 or more channels and a sample rate was found.
  bool IsValid() const { return FValid; }
  uint16_t Channels() const { return FChannels; }
  uint32_t SampleRate() const { return FSampleRate; }
  uint16_t BitsPerSample() const { return FBitsPerSample; }
  uint32_t SampleFrames() const { return FFrames; }
  double Duration() const;  // seconds
  int BitRate() const;      // average kbit/s over the whole file
  bool HasTag() const { return !FTags.Empty() || !FTags.Extras.empty() || !FTags.Picture.Empty(); }
  const TTagFields& Tags() const { return FTags; }
  // Hands the tags over, leaving none: a reading done with them need not copy them.
  TTagFields TakeTags() { return std::move(FTags); }

private:
  bool FValid = false;
  uint16_t FChannels = 0, FBitsPerSample = 0;
  uint32_t FSampleRate = 0, FFrames = 0;
  int64_t FFileSize = 0;
  TTagFields FTags;
};

// An IEEE 754 80-bit extended number (big-endian) as a whole number, 0 when it
// is negative, no number or beyond 32 bits.
uint32_t ExtendedToUInt(const uint8_t* p);
