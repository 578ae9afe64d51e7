// SPDX-License-Identifier: GPL-3.0-or-later
// Header of an ASF (Windows Media Audio) file: audio format, maximum bit rate
// and the tag texts of the two description objects. No audio is decoded.
#pragma once

#include <cstdint>
#include <string>

#include "tags/TagFields.h"

class TByteSource;

class TWMAfile {
public:
  TWMAfile() { Clear(); }
  void Clear();
  // True when the header could be walked without a short read, whether or not
  // the file is an ASF file; IsValid tells whether values were taken.
  bool LoadFromFile(const std::string& path);
  // Pictures are read, or with TPictureBytes::Note only noted.
  bool Load(TByteSource& source, TPictureBytes pictures = TPictureBytes::Read);

  bool IsValid() const { return FValid; }
  int64_t FileSize() const { return FFileSize; }
  // The size the header gives the whole file; 0 when it gives none (a broadcast
  // stream). A file shorter than that was cut. Read whether or not IsValid.
  int64_t StatedFileSize() const { return FStatedFileSize; }
  uint8_t Channels() const { return FChannels; }
  int32_t SampleRate() const { return FSampleRate; }
  double Duration() const { return FDuration; }  // seconds
  int32_t BitRate() const { return FBitRate; }   // kbit/s
  // UTF-8 texts, trimmed.
  const std::string& Title() const { return FTitle; }
  const std::string& Artist() const { return FArtist; }
  const std::string& Album() const { return FAlbum; }
  const std::string& Year() const { return FYear; }
  const std::string& Genre() const { return FGenre; }
  const std::string& Comment() const { return FComment; }
  int32_t TrackNumber() const { return FTrackNumber; }
  // 0x0160/0x0161 WMA, 0x0162 WMA Pro, 0x0163 WMA Lossless.
  uint16_t FormatTag() const { return FFormatTag; }
  // The tag as one record: the six texts, the track number (WM/TrackNumber, else
  // WM/Track), further tags (WM/PartOfSet, WM/AlbumArtist, WM/Composer, WM/ISRC,
  // ReplayGain and MusicBrainz attributes, ...) and the front cover of WM/Picture.
  bool HasTag() const { return FHasTag; }
  const TTagFields& Tags() const { return FTags; }
  // Hands the tags over, leaving none: a reading done with them need not copy them.
  TTagFields TakeTags() { return std::move(FTags); }

private:
  bool FValid;
  int64_t FFileSize;
  int64_t FStatedFileSize;
  uint8_t FChannels;
  int32_t FSampleRate;
  double FDuration;
  int32_t FBitRate;
  std::string FTitle, FArtist, FAlbum, FYear, FGenre, FComment;
  int32_t FTrackNumber;
  uint16_t FFormatTag;
  bool FHasTag;
  TTagFields FTags;
};
