// SPDX-License-Identifier: GPL-3.0-or-later
// Opus in Ogg (.opus, or .ogg): the identification header "OpusHead" and the
// comment header "OpusTags"; playing time from the last granule position less
// the pre-skip. Opus always decodes at 48 kHz. No audio is decoded.
#pragma once

#include <cstdint>
#include <string>

#include "tags/TagFields.h"

class TByteSource;

class TOggOpus {
public:
  bool LoadFromFile(const std::string& path);
  // Pictures are read, or with TPictureBytes::Note only noted.
  bool Load(TByteSource& source, TPictureBytes pictures = TPictureBytes::Read);

  bool IsValid() const { return FValid; }
  static constexpr uint32_t kSampleRate = 48000;
  uint32_t SampleRate() const { return FValid ? kSampleRate : 0; }
  uint32_t InputSampleRate() const { return FInputSampleRate; }  // of the encoded source
  uint8_t Channels() const { return FChannels; }
  uint16_t PreSkip() const { return FPreSkip; }
  double Duration() const;  // seconds
  int BitRate() const;      // average kbit/s over the whole file
  bool HasTag() const { return FHasTag; }
  const TTagFields& Tags() const { return FTags; }
  // Hands the tags over, leaving none: a reading done with them need not copy them.
  TTagFields TakeTags() { return std::move(FTags); }
  const std::string& Vendor() const { return FVendor; }

private:
  bool FValid = false, FHasTag = false;
  uint8_t FChannels = 0;
  uint16_t FPreSkip = 0;
  uint32_t FInputSampleRate = 0;
  int64_t FGranule = -1;
  int64_t FFileSize = 0;
  TTagFields FTags;
  std::string FVendor;
};
