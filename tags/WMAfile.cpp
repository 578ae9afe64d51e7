// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/WMAfile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tags/AsfGuids.h"
#include "tags/ByteSource.h"
#include "tags/TagText.h"

// ASF header, little-endian:
//   0 Header GUID (16) | object size (8) | object count (4) | reserved (2)
// then the header objects, each: GUID (16) | size (8, low 32 bits used) | body.
//   File Properties     +40 file size (8), +88 flags (4; bit 0: a broadcast,
//                            whose size is not known), +100 maximum bit rate (4)
//   Stream Properties   +80  channels (2), sample rate (4), average bytes/s (4)
//   Content Description +24  five byte lengths (2 each), then title, author,
//                            copyright, description, rating in UTF-16LE
//   Extended Content    +24  descriptor count (2), then per descriptor: name
//     Description            length (2), name, value type (2), value length (2), value

namespace {

// An object smaller than its own GUID and size fields cannot be stepped over.
constexpr uint32_t kMinObjectSize = 24;
// Code units of a text that are read: room for the longest list text, 250
// characters that may each take a surrogate pair.
constexpr size_t kWideTextMax = 500;

enum { tTitle, tArtist, tAlbum, tTrack, tYear, tGenre, tComment, tCount };
constexpr const char* kDescriptorNames[tCount] = {"WM/TITLE", "WM/AUTHOR", "WM/ALBUMTITLE",
                                                  "WM/TRACK", "WM/YEAR",   "WM/GENRE",
                                                  "WM/DESCRIPTION"};

struct TRecord {
  uint32_t StatedSizeLow = 0, StatedSizeHigh = 0, Flags = 0;
  uint32_t MaxBitRate = 0;
  uint16_t Channels = 0;
  uint32_t SampleRate = 0;
  uint32_t BytesPerSecond = 0;
  std::string Texts[tCount];
};

// A cursor whose reads either deliver every byte or fail the walk.
class TCursor {
public:
  explicit TCursor(TByteSource& s) : Source(s) {}
  int64_t Pos = 0;
  bool Read(void* buf, size_t n) {
    if (!Source.ReadExact(Pos, buf, n)) return false;
    Pos += int64_t(n);
    return true;
  }
  bool U16(uint16_t& v) {
    uint8_t b[2];
    if (!Read(b, 2)) return false;
    v = GetU16LE(b);
    return true;
  }
  bool U32(uint32_t& v) {
    uint8_t b[4];
    if (!Read(b, 4)) return false;
    v = GetU32LE(b);
    return true;
  }
  // Up to 500 code units of a UTF-16LE text of `length` bytes; the rest is skipped.
  bool WideText(uint16_t length, std::string& text) {
    size_t n = std::min<size_t>(length / 2, kWideTextMax);
    uint8_t b[2 * kWideTextMax];
    if (!Read(b, 2 * n)) return false;
    uint16_t units[kWideTextMax];
    for (size_t i = 0; i < n; ++i) units[i] = GetU16LE(b + 2 * i);
    text = Utf16ToUtf8(units, n);
    Pos += length - 2 * int64_t(n);
    return true;
  }

private:
  TByteSource& Source;
};

bool ReadContentDescription(TCursor& c, TRecord& r) {
  uint16_t lengths[5];
  for (uint16_t& l : lengths)
    if (!c.U16(l)) return false;
  // Copyright (2) and rating (4) are read and dropped.
  constexpr int feeds[5] = {tTitle, tArtist, -1, tComment, -1};
  for (int i = 0; i < 5; ++i) {
    if (lengths[i] == 0) continue;
    std::string text;
    if (!c.WideText(lengths[i], text)) return false;
    if (feeds[i] >= 0) r.Texts[feeds[i]] = text;
  }
  return true;
}

bool ReadExtendedContent(TCursor& c, TRecord& r) {
  uint16_t count;
  if (!c.U16(count)) return false;
  for (uint16_t d = 0; d < count; ++d) {
    uint16_t nameLength, type, valueLength;
    std::string name;
    if (!c.U16(nameLength) || !c.WideText(nameLength, name) || !c.U16(type) ||
        !c.U16(valueLength))
      return false;
    if (type != 0) {  // only strings carry texts; numbers are stepped over
      c.Pos += valueLength;
      continue;
    }
    std::string value;
    if (!c.WideText(valueLength, value)) return false;
    name = UpperAscii(TrimText(name));
    for (int t = 0; t < tCount; ++t)
      if (name == kDescriptorNames[t]) r.Texts[t] = value;
  }
  return true;
}

// Walks the header objects in file order; false on a short read.
bool WalkHeader(TByteSource& source, TRecord& r) {
  TCursor c(source);
  uint8_t guid[16];
  if (!c.Read(guid, 16)) return false;
  if (std::memcmp(guid, kHeaderGuid, 16) != 0) return true;
  uint32_t count;
  c.Pos += 8;
  if (!c.U32(count)) return false;
  c.Pos += 2;
  // Every object moves the walk by at least 24 bytes and must be read, so the
  // count is bounded by the file's size.
  for (uint32_t i = 0; i < count && int32_t(count) > 0; ++i) {
    const int64_t p = c.Pos;
    uint32_t size;
    if (!c.Read(guid, 16) || !c.U32(size)) return false;
    if (size < kMinObjectSize) break;
    bool ok = true;
    if (std::memcmp(guid, kFilePropertiesGuid, 16) == 0) {
      c.Pos = p + 40;
      ok = c.U32(r.StatedSizeLow) && c.U32(r.StatedSizeHigh);
      c.Pos = p + 88;
      ok = ok && c.U32(r.Flags);
      c.Pos = p + 100;
      ok = ok && c.U32(r.MaxBitRate);
    } else if (std::memcmp(guid, kStreamPropertiesGuid, 16) == 0) {
      // The stream type is not examined; a later stream replaces an earlier one.
      c.Pos = p + 80;
      ok = c.U16(r.Channels) && c.U32(r.SampleRate) && c.U32(r.BytesPerSecond);
    } else if (std::memcmp(guid, kContentDescriptionGuid, 16) == 0) {
      c.Pos = p + 24;
      ok = ReadContentDescription(c, r);
    } else if (std::memcmp(guid, kExtendedContentGuid, 16) == 0) {
      c.Pos = p + 24;
      ok = ReadExtendedContent(c, r);
    }
    if (!ok) return false;
    c.Pos = p + size;
  }
  return true;
}
}  // namespace

void TWMAfile::Clear() {
  FValid = false;
  FFileSize = 0;
  FStatedFileSize = 0;
  FChannels = 0;
  FSampleRate = 0;
  FDuration = 0;
  FBitRate = 0;
  for (std::string* t : {&FTitle, &FArtist, &FAlbum, &FYear, &FGenre, &FComment}) t->clear();
  FTrackNumber = 0;
}

bool TWMAfile::LoadFromFile(const std::string& path) {
  Clear();
  TFileSource file;
  return file.Open(path) && Load(file);
}

bool TWMAfile::Load(TByteSource& source) {
  Clear();
  TRecord r;
  if (!WalkHeader(source, r)) return false;
  if (!(r.Flags & 1)) FStatedFileSize = int64_t(uint64_t(r.StatedSizeHigh & 0x7FFFFFFF) << 32 | r.StatedSizeLow);
  if (!(r.MaxBitRate > 0 && r.MaxBitRate < 320000 && (r.Channels == 1 || r.Channels == 2) &&
        r.SampleRate >= 8000 && r.SampleRate <= 96000 && r.BytesPerSecond > 0 &&
        r.BytesPerSecond < 40000))
    return true;
  FValid = true;
  FFileSize = source.Size();
  FChannels = uint8_t(r.Channels);
  FSampleRate = int32_t(r.SampleRate);
  FDuration = double(FFileSize) * 8 / r.MaxBitRate;
  FBitRate = int32_t(r.BytesPerSecond * 8 / 1000);
  FTitle = TrimText(r.Texts[tTitle]);
  FArtist = TrimText(r.Texts[tArtist]);
  FAlbum = TrimText(r.Texts[tAlbum]);
  FYear = TrimText(r.Texts[tYear]);
  FGenre = TrimText(r.Texts[tGenre]);
  FComment = TrimText(r.Texts[tComment]);
  int track = 0;
  FTrackNumber = TextToInt(TrimText(r.Texts[tTrack]), track) ? track : 0;
  return true;
}
