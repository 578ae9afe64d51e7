// SPDX-License-Identifier: GPL-3.0-or-later
// Ogg Vorbis: the identification header, the comment header and the granule
// position of the last page, from which playing time and average bit rate
// follow. No audio is decoded.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "tags/TagFields.h"

class TByteSource;

// A file that cannot be opened; the Ogg reader lets it reach its caller.
class EFOpenError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TOggVorbis {
public:
  TOggVorbis() { Clear(); }
  void Clear();
  // True when the first page carries a Vorbis identification header; only then
  // are values taken. Throws EFOpenError when the file cannot be opened.
  bool LoadFromFile(const std::string& path);
  // Pictures are read, or with TPictureBytes::Note only noted.
  bool Load(TByteSource& source, TPictureBytes pictures = TPictureBytes::Read);

  int64_t FileSize() const { return FFileSize; }
  uint8_t Channels() const { return FChannels; }
  uint32_t SampleRate() const { return FSampleRate; }  // Hz
  uint16_t NominalBitRate() const { return FNominalBitRate; }  // kbit/s
  int64_t SampleCount() const { return FSampleCount; }  // granule position of the last page
  int32_t LeadingTagSize() const { return FLeadingTagSize; }
  // UTF-8 texts of the comment header (see VorbisFields.h for its rules).
  const std::string& Title() const { return FTags.Title; }
  const std::string& Artist() const { return FTags.Artist; }
  const std::string& Album() const { return FTags.Album; }
  uint16_t TrackNumber() const { return FTags.TrackNumber; }
  const std::string& Date() const { return FTags.Year; }
  const std::string& Genre() const { return FTags.Genre; }
  const std::string& Comment() const { return FTags.Comment; }
  const std::string& Vendor() const { return FVendor; }
  bool HasTag() const { return FHasTag; }
  const TTagFields& Tags() const { return FTags; }
  // Hands the tags over, leaving none: a reading done with them need not copy them.
  TTagFields TakeTags() { return std::move(FTags); }

  double Duration() const;  // seconds
  uint16_t BitRate() const; // average kbit/s
  bool IsValid() const;

private:
  int64_t FFileSize;
  uint8_t FChannels;
  uint32_t FSampleRate;
  uint16_t FNominalBitRate;
  int64_t FSampleCount;
  int32_t FLeadingTagSize;
  bool FHasTag;
  TTagFields FTags;
  std::string FVendor;
};
