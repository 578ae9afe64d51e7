// SPDX-License-Identifier: GPL-3.0-or-later
// Reader of RIFF WAVE files: the format chunk, the data chunk's length, the
// ID3v2 tag of an "id3 " chunk and the texts of a LIST/INFO chunk (which fill
// what the ID3v2 tag leaves empty), the chunks in any order.
#pragma once

#include <cstdint>
#include <string>

#include "tags/TagFields.h"

class TByteSource;

class TWAVfile {
public:
  TWAVfile() { Clear(); }
  void Clear();
  // True when the first 44 bytes could be read; IsValid tells whether they
  // begin a RIFF WAVE file with a usable format chunk.
  bool LoadFromFile(const std::string& path);
  // Pictures are read, or with TPictureBytes::Note only noted.
  bool Load(TByteSource& source, TPictureBytes pictures = TPictureBytes::Read);
  // Parses the first 44 bytes of a file of `fileSize` bytes (a canonical header).
  void Parse(const uint8_t* header, int64_t fileSize);

  bool IsValid() const { return FValid; }
  uint8_t Channels() const { return FChannels; }
  uint32_t SampleRate() const { return FSampleRate; }
  uint8_t BitsPerSample() const { return FBitsPerSample; }
  uint16_t FormatTag() const { return FFormatTag; }
  // The RIFF size plus 8; the file's own size when the header claims more than
  // the file holds (a file written to a pipe cannot go back to fill it in).
  int64_t FileSize() const { return FFileSize; }
  // Bytes of audio: the data chunk's, or up to the end of the RIFF chunk (and
  // of the file) when its size was never filled in.
  int64_t DataSize() const { return FDataSize; }
  double Duration() const;
  bool HasTag() const { return FHasTag; }
  const TTagFields& Tags() const { return FTags; }
  // Hands the tags over, leaving none: a reading done with them need not copy them.
  TTagFields TakeTags() { return std::move(FTags); }

private:
  bool Walk(TByteSource& source, int64_t fileSize, TPictureBytes pictures = TPictureBytes::Read);
  bool FValid;
  uint8_t FChannels;
  uint32_t FSampleRate;
  uint8_t FBitsPerSample;
  uint16_t FFormatTag;
  uint32_t FBytesPerSecond;
  int64_t FFileSize;
  int64_t FDataSize;
  bool FHasTag;
  TTagFields FTags;
};
