// SPDX-License-Identifier: GPL-3.0-or-later
// Ogg Vorbis: the identification header, the comment header and the granule
// position of the last page, from which playing time and average bit rate
// follow. No audio is decoded.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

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
  bool Load(TByteSource& source);

  int64_t FileSize() const { return FFileSize; }
  uint8_t Channels() const { return FChannels; }
  uint32_t SampleRate() const { return FSampleRate; }  // Hz
  uint16_t NominalBitRate() const { return FNominalBitRate; }  // kbit/s
  int32_t SampleCount() const { return FSampleCount; }
  int32_t LeadingTagSize() const { return FLeadingTagSize; }
  // UTF-8 texts.
  const std::string& Title() const { return FTitle; }
  const std::string& Artist() const { return FArtist; }
  const std::string& Album() const { return FAlbum; }
  uint16_t TrackNumber() const { return FTrackNumber; }
  const std::string& Date() const { return FDate; }
  const std::string& Genre() const { return FGenre; }
  const std::string& Comment() const { return FComment; }
  const std::string& Vendor() const { return FVendor; }

  double Duration() const;  // seconds
  uint16_t BitRate() const; // average kbit/s
  bool IsValid() const;

private:
  int64_t FFileSize;
  uint8_t FChannels;
  uint32_t FSampleRate;
  uint16_t FNominalBitRate;
  int32_t FSampleCount;
  int32_t FLeadingTagSize;
  std::string FTitle, FArtist, FAlbum;
  uint16_t FTrackNumber;
  std::string FDate, FGenre, FComment, FVendor;
};
