// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/WAVfile.h"

#include <algorithm>
#include <cstring>

#include "tags/ByteSource.h"
#include "tags/ID3v2.h"
#include "tags/PieceSource.h"
#include "tags/RiffChunks.h"
#include "tags/TagExtras.h"
#include "tags/TagNames.h"
#include "tags/TagText.h"

// Little-endian, identifiers compared byte for byte:
//   0 "RIFF" | 4 RIFF size | 8 "WAVE" | chunks: id (4) | size (4) | body, padded
//   to an even length, in any order. Canonically "fmt " at 12 and "data" at 36.
//   fmt: format tag (2) | channels (2) | sample rate (4) | bytes/s (4)
//        | block align (2) | bits per sample (2) [| extension]
//   data: the samples. "id3 " (or "ID3 "): an ID3v2 tag. LIST of type "INFO":
//   sub-chunks id (4) | size (4) | text ending in a zero, padded to an even
//   length (ids of tags/TagNames.h: INAM title, IART artist, ...).
// Writers that stream (to a pipe) leave the RIFF and data sizes at 0xFFFFFFFF
// (or 0): the data then runs to the end of the file.

namespace {
// Bytes of a LIST/INFO chunk that are looked at, and of each of its texts.
constexpr int64_t kInfoMax = 256 * 1024;

// The texts of a LIST/INFO chunk's body (after its "INFO") into `tags`.
bool ReadInfo(TByteSource& source, int64_t pos, int64_t end, TTagFields& tags) {
  bool any = false;
  end = std::min(end, pos + kInfoMax);
  TRiffChunks chunks(source, pos, end);
  for (TRiffChunk chunk; chunks.Next(chunk);) {
    const int64_t size = chunk.Size, body = chunk.Body;
    if (size > end - body) break;
    const char* field = FieldOfRiffInfo(chunk.Id);
    if (field) {
      std::string raw(size_t(std::min<int64_t>(size, int64_t(kTagExtraMax))), '\0');
      raw.resize(source.ReadAt(body, &raw[0], raw.size()));
      raw.resize(std::min(raw.find('\0'), raw.size()));
      // Writers use UTF-8 or their own 8-bit code page.
      const std::string text = TrimText(ValidUtf8Prefix(raw) == raw.size() ? raw : Latin1ToUtf8(raw));
      const std::string f = field;
      std::string* own = f == "TITLE"     ? &tags.Title
                         : f == "ARTIST"  ? &tags.Artist
                         : f == "ALBUM"   ? &tags.Album
                         : f == "DATE"    ? &tags.Year
                         : f == "GENRE"   ? &tags.Genre
                         : f == "COMMENT" ? &tags.Comment
                                          : nullptr;
      if (!text.empty()) {
        any = true;
        if (own) {
          if (own->empty()) *own = TagFieldText(text);
        } else if (f == "TRACKNUMBER") {
          if (!tags.TrackNumber) tags.TrackNumber = LeadingNumber(text);
          if (ExtraValue(tags.Extras, "TRACKTOTAL").empty()) AddNumberAndTotal(tags.Extras, text, nullptr, "TRACKTOTAL");
        } else if (ExtraValue(tags.Extras, f) != text) {
          AddExtra(tags.Extras, f, text);
        }
      }
    }
  }
  return any;
}
// Rates beyond this are damage, not audio.
constexpr uint32_t kMaxSampleRate = 768000;
// Fills what `tags` lacks from the texts of a LIST/INFO chunk.
void MergeInfo(TTagFields& tags, const TTagFields& info) {
  for (auto [mine, theirs] : {std::pair{&tags.Title, &info.Title}, {&tags.Artist, &info.Artist},
                              {&tags.Album, &info.Album}, {&tags.Year, &info.Year}, {&tags.Genre, &info.Genre},
                              {&tags.Comment, &info.Comment}})
    if (mine->empty()) *mine = *theirs;
  if (!tags.TrackNumber) tags.TrackNumber = info.TrackNumber;
  for (const auto& [name, value] : info.Extras)
    if (ExtraValue(tags.Extras, name).empty()) AddExtra(tags.Extras, name, value);
}
}  // namespace

void TWAVfile::Clear() {
  FValid = false;
  FChannels = 0;
  FSampleRate = 0;
  FBitsPerSample = 0;
  FFormatTag = 0;
  FBytesPerSecond = 0;
  FFileSize = 0;
  FDataSize = 0;
  FHasTag = false;
  FTags = TTagFields();
}

bool TWAVfile::LoadFromFile(const std::string& path) {
  Clear();
  TFileSource file;
  return file.Open(path) && Load(file);
}

bool TWAVfile::Load(TByteSource& source, TPictureBytes pictures) {
  Clear();
  uint8_t header[44];
  if (!source.ReadExact(0, header, sizeof header)) return false;
  Walk(source, source.Size(), pictures);
  return true;
}

void TWAVfile::Parse(const uint8_t* h, int64_t fileSize) {
  TMemorySource source(h, 44);
  Walk(source, fileSize);
}

bool TWAVfile::Walk(TByteSource& source, int64_t fileSize, TPictureBytes pictures) {
  Clear();
  TRiffChunks chunks(source, "WAVE", fileSize);
  if (!chunks.Valid()) return false;
  const uint32_t riff = chunks.RiffSize();
  const bool streamed = riff == 0 || riff == 0xFFFFFFFF;
  // A streamed file carries 0xFFFFFFFF, or the size it expected to reach.
  const int64_t riffEnd = std::min<int64_t>(streamed ? fileSize : int64_t(riff) + 8, fileSize);
  bool format = false, data = false, id3 = false, list = false;
  for (TRiffChunk chunk; chunks.Next(chunk);) {
    uint8_t c[24];
    const int64_t size = chunk.Size, body = chunk.Body;
    if (chunk.Is("fmt ") && !format) {
      if (source.ReadAt(body, c + 8, 16) < 16) break;
      format = true;
      FFormatTag = GetU16LE(c + 8);
      FChannels = uint8_t(std::min<uint16_t>(GetU16LE(c + 10), 255));
      FSampleRate = GetU32LE(c + 12);
      FBytesPerSecond = GetU32LE(c + 16);
      FBitsPerSample = uint8_t(GetU16LE(c + 22));
      const uint16_t channels = GetU16LE(c + 10);
      if (channels < 1 || channels > 8 || FSampleRate > kMaxSampleRate) {
        Clear();
        return false;
      }
    } else if (chunk.Is("data") && !data) {
      data = true;
      const int64_t left = std::max<int64_t>(0, riffEnd - body);
      const bool unknown = size == 0xFFFFFFFF || (size == 0 && streamed);
      FDataSize = unknown ? left : std::min(size, std::max<int64_t>(0, fileSize - body));
    } else if ((chunk.Is("id3 ") || chunk.Is("ID3 ")) && !id3) {
      TPieceSource piece(source, body, size);
      TID3v2 tag;
      if (tag.Load(piece, pictures) && tag.HasTag()) {
        id3 = true;
        FHasTag = true;
        // The ID3v2 tag holds more than INFO: its texts win, INFO's fill the rest.
        TTagFields info = std::move(FTags);
        FTags = tag.Tags();
        MergeInfo(FTags, info);
      }
    } else if (chunk.Is("LIST") && !list && source.ReadAt(body, c + 8, 4) == 4 &&
               std::memcmp(c + 8, "INFO", 4) == 0) {
      list = true;
      TTagFields info;
      if (ReadInfo(source, body + 4, body + size, info)) {
        FHasTag = true;
        if (id3) MergeInfo(FTags, info);
        else FTags = std::move(info);
      }
    }
    // A data chunk of unknown size ends the walk: it runs to the end.
    if (data && (size == 0xFFFFFFFF || (size == 0 && streamed))) break;
  }
  if (!format) {
    Clear();
    return false;
  }
  FValid = true;
  FFileSize = riffEnd;
  // Without a data chunk (a header cut short) the audio is taken to follow the
  // canonical header, as it does in most files.
  if (!data) FDataSize = std::max<int64_t>(0, riffEnd - 44);
  return true;
}

double TWAVfile::Duration() const {
  if (!FValid || FSampleRate == 0) return 0;
  if (FBitsPerSample > 0) return double(FDataSize) * 8 / FSampleRate / FBitsPerSample / FChannels;
  // Compressed coding without a sample width: its average byte rate times.
  return FBytesPerSecond ? double(FDataSize) / FBytesPerSecond : 0;
}
