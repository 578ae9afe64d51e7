// SPDX-License-Identifier: GPL-3.0-or-later
// The tag record every reader gives: the six texts the program shows and
// writes (UTF-8, each at most kTagFieldMax characters), the track number, the
// further tags, the front cover and the other pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

constexpr size_t kTagFieldMax = 250;

// Tags beyond the six texts: names and values, in the order the file holds them.
using TTagExtras = std::vector<std::pair<std::string, std::string>>;

// A picture a file carries (front cover): its MIME type and its bytes, and
// as ID3v2 and FLAC name them, its picture type (3 front cover) and description.
struct TTagPicture {
  std::string MimeType;
  std::string Data;
  std::string Description;  // UTF-8
  uint8_t Type = 3;
  // A picture the file holds that was refused for being larger than
  // kTagPictureMax: its size in bytes; 0 when none was refused.
  int64_t RefusedBytes = 0;
  // A picture left where it is (TPictureBytes::Note): Data stays empty, and
  // FileBytes is its size. File names where it is, an audio file (read again
  // by its reader) or a picture file beside one; readers leave it to the prober.
  std::string File;
  int64_t FileBytes = 0;
  bool Empty() const { return Data.empty() && FileBytes == 0; }
  int64_t Bytes() const { return Data.empty() ? FileBytes : int64_t(Data.size()); }
};

// Whether a reader reads a picture's bytes or only notes the picture (its
// size, type, MIME type and description): a list of many files holds no
// picture bytes, an output reads them when it writes the cover.
enum class TPictureBytes { Read, Note };

// Larger pictures are refused (and said so): a tag is no place for more.
constexpr int64_t kTagPictureMax = int64_t(16) << 20;

using TTagPictures = std::vector<TTagPicture>;
// Pictures a record keeps, and their bytes together; more are refused (and counted).
constexpr size_t kTagPicturesMax = 32;
constexpr int64_t kTagPicturesBytesMax = int64_t(32) << 20;

struct TTagFields {
  std::string Title, Artist, Album, Year, Comment, Genre;
  uint16_t TrackNumber = 0;
  TTagExtras Extras;
  TTagPicture Picture;        // the front cover, else the first picture
  TTagPictures MorePictures;  // the others (back cover, booklet, artist ...), in file order
  int PicturesRefused = 0;    // pictures beyond kTagPicturesMax or kTagPicturesBytesMax
  bool Empty() const {
    return Title.empty() && Artist.empty() && Album.empty() && Year.empty() && Comment.empty() && Genre.empty();
  }
};

// Sets the six texts of `fields` from a reader's own, each through TagFieldText.
void SetTagTexts(TTagFields& fields, const std::string& title, const std::string& artist, const std::string& album,
                 const std::string& year, const std::string& comment, const std::string& genre);
// `bytes` up to a NUL, cut to its valid UTF-8 prefix and then to kTagFieldMax characters.
std::string TagFieldText(const std::string& bytes);
// `bytes` as UTF-8 when they are valid UTF-8, else read as ISO-8859-1; then cut.
std::string TagFieldTextOrLatin1(const std::string& bytes);
