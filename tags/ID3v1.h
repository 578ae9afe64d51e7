// SPDX-License-Identifier: GPL-3.0-or-later
// ID3v1 / ID3v1.1 tag, the last 128 bytes of a file, and the genre names
// behind every genre index of the program.
#pragma once

#include <cstdint>
#include <string>

constexpr int kGenreCount = 148;
// Indices 0..79 as the ID3v1 definition numbers them, 80..147 as the common
// extension of that list does; names as that list writes them.
extern const char* const GenreTable[kGenreCount];

class TByteSource;

// Layout of the last 128 bytes (ISO-8859-1 text, zero-filled fields):
//   0 "TAG" | 3 title (30) | 33 artist (30) | 63 album (30) | 93 year (4)
//  97 comment (30) | 127 genre code
// ID3v1.1 takes the comment's last two bytes for a zero and a track number.
class TID3v1 {
public:
  static constexpr int kTagSize = 128;

  TID3v1() { Clear(); }
  void Clear();
  // True when the last 128 bytes could be read, whether or not they hold a tag.
  bool LoadFromFile(const std::string& path);
  bool Load(TByteSource& source);
  // Takes the values from 128 tag bytes; HasTag tells whether they begin with "TAG".
  void Parse(const uint8_t* tag);
  // The 128 bytes that WriteToFile appends.
  void Build(uint8_t* tag) const;
  // Replaces the file's tag (or appends one); a read-only file gets its owner
  // write bit first. The bytes before the tag are never read or moved.
  bool WriteToFile(const std::string& path) const;
  // True when the file ends without a tag afterwards.
  static bool DeleteFromFile(const std::string& path);

  // Texts are UTF-8; a field holds at most its width in characters, which are
  // written as ISO-8859-1 ("?" for a character it lacks).
  void SetTitle(const std::string& text) { FTitle = Fit(text, 30); }
  void SetArtist(const std::string& text) { FArtist = Fit(text, 30); }
  void SetAlbum(const std::string& text) { FAlbum = Fit(text, 30); }
  void SetYear(const std::string& text) { FYear = Fit(text, 4); }
  void SetComment(const std::string& text) { FComment = Fit(text, 30); }
  void SetGenreCode(uint8_t code) { FGenreCode = code; }

  bool HasTag() const { return FHasTag; }
  uint8_t TagVersion() const { return FTagVersion; }  // 1 ID3v1.0, 2 ID3v1.1
  const std::string& Title() const { return FTitle; }
  const std::string& Artist() const { return FArtist; }
  const std::string& Album() const { return FAlbum; }
  const std::string& Year() const { return FYear; }
  const std::string& Comment() const { return FComment; }
  uint8_t TrackNumber() const { return FTrackNumber; }
  uint8_t GenreCode() const { return FGenreCode; }
  // The GenreTable name of GenreCode; empty for 148..255 (255 means none).
  std::string GenreText() const;

private:
  static std::string Fit(const std::string& text, size_t width);
  bool FHasTag;
  uint8_t FTagVersion;
  std::string FTitle, FArtist, FAlbum, FYear, FComment;
  uint8_t FTrackNumber;
  uint8_t FGenreCode;
};
