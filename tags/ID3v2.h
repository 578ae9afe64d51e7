// SPDX-License-Identifier: GPL-3.0-or-later
// ID3v2 tag (major versions 2, 3 and 4) at the start of a file: sixteen kinds
// of text frame turned into UTF-8 texts. Read only; TID3v2Writer (ID3v2Writer.h)
// writes one.
#pragma once

#include <cstdint>
#include <string>

#include "tags/TagFields.h"

class TByteSource;

// Bytes of the ID3v2 tag whose 10-byte header is `h`: header, frames and
// footer, the four size bytes taken whole (a damaged tag that sets their top
// bits comes out larger, usually larger than its file).
int64_t ID3v2TagBytes(const uint8_t* h);
// Bytes of an ID3v2 tag at the start of the source; 0 when there is none or it
// claims more than the source holds.
int64_t LeadingID3v2Size(TByteSource& source);

class TID3v2 {
public:
  TID3v2() { Clear(); }
  void Clear();
  // True when the first 10 bytes could be read; HasTag tells whether they are a header.
  bool LoadFromFile(const std::string& path);
  // Pictures are read, or with TPictureBytes::Note only noted.
  bool Load(TByteSource& source, TPictureBytes pictures = TPictureBytes::Read);

  bool HasTag() const { return FHasTag; }
  uint8_t TagVersion() const { return FTagVersion; }
  // Bytes from the start of the file to the audio: header, frames, footer.
  int32_t TagSize() const { return FTagSize; }
  const std::string& Title() const { return FTitle; }
  const std::string& Artist() const { return FArtist; }
  const std::string& Album() const { return FAlbum; }
  uint16_t TrackNumber() const { return FTrackNumber; }
  const std::string& TrackText() const { return FTrackText; }
  const std::string& Year() const { return FYear; }
  const std::string& Genre() const { return FGenre; }
  const std::string& Comment() const { return FComment; }
  const std::string& Composer() const { return FComposer; }
  const std::string& EncodedBy() const { return FEncodedBy; }
  const std::string& Copyright() const { return FCopyright; }
  const std::string& Language() const { return FLanguage; }
  const std::string& UserLink() const { return FUserLink; }
  // The tag as one record: the six texts (the year the whole date of TDRC, or
  // of TYER with TDAT and TIME; the comment the COMM without a description),
  // the track number, the further tags of the ID3v2 name table (tags/TagNames.h:
  // TPOS, TPE2, TCOM, USLT, TMCL/TIPL/IPLS, TXXX, the MusicBrainz UFID, other
  // COMM frames as "COMMENT:desc", ...) and the front cover of APIC frames.
  const TTagFields& Tags() const { return FTags; }

private:
  static constexpr int kFrameRows = 16;
  void Derive(const std::string* contents);

  bool FHasTag;
  uint8_t FTagVersion;
  int32_t FTagSize;
  std::string FTitle, FArtist, FAlbum;
  uint16_t FTrackNumber;
  std::string FTrackText, FYear, FGenre, FComment, FComposer, FEncodedBy, FCopyright,
      FLanguage, FUserLink;
  TTagFields FTags;
};
