// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/WMAfile.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "tags/AsfGuids.h"
#include "tags/ByteSource.h"
#include "tags/PieceSource.h"
#include "tags/TagExtras.h"
#include "tags/TagNames.h"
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
//   Stream Properties   +78  format tag (2): 0x0160/0x0161 WMA, 0x0162 WMA Pro,
//                            0x0163 WMA Lossless
//   Header Extension    +46  objects in the same form, among them
//     Metadata, Metadata Library +24: record count (2), then per record:
//                            language or reserved (2) | stream (2) | name length (2)
//                            | value type (2) | value length (4) | name | value
// Value types: 0 UTF-16 text, 1 bytes, 2 boolean (4), 3 DWORD, 4 QWORD, 5 WORD.
// WM/Picture (bytes): picture type (1) | data length (4) | MIME type and
//   description (UTF-16, each ending in a zero unit) | data.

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
// Names other muxers give the same texts in the Extended Content Description
// (FFmpeg's: title, Author, date, Description): they fill a text the Content
// Description leaves empty and are no further tags.
constexpr std::pair<const char*, int> kPlainNames[] = {
    {"TITLE", tTitle}, {"AUTHOR", tArtist}, {"DATE", tYear}, {"YEAR", tYear}, {"DESCRIPTION", tComment}};
// The further tag a later value of a text becomes (none for the track and
// the comment, which hold one value).
constexpr const char* kLaterValueNames[tCount] = {"TITLE", "ARTIST", "ALBUM", nullptr, "DATE", "GENRE", nullptr};

struct TRecord {
  uint32_t StatedSizeLow = 0, StatedSizeHigh = 0, Flags = 0;
  uint32_t MaxBitRate = 0;
  uint16_t FormatTag = 0;
  uint16_t Channels = 0;
  uint32_t SampleRate = 0;
  uint32_t BytesPerSecond = 0;
  std::string Texts[tCount];
  // Which names have fed each text: bit 0 its WM/ descriptor name, bit 1 + i
  // kPlainNames[i] (the Content Description's texts count as TITLE, AUTHOR
  // and DESCRIPTION).
  uint32_t FedBy[tCount] = {};
  uint16_t TrackNumber = 0;  // WM/TrackNumber, counted from 1
  TTagExtras Extras;
  TTagFields Shown;  // its pictures
  TPictureBytes Pictures = TPictureBytes::Read;
};

constexpr uint32_t kAttributeTextMax = 2 * kTagExtraMax;

// WM/Picture's value.
TTagPicture ReadWmPicture(TByteSource& v, TPictureBytes bytes) {
  TTagPicture picture;
  uint8_t h[5];
  if (!v.ReadExact(0, h, 5)) return picture;
  const int64_t length = GetU32LE(h + 1);
  int64_t pos = 5;
  const auto text = [&](std::string& out) {
    std::vector<uint16_t> units;
    uint8_t u[2];
    while (v.ReadExact(pos, u, 2)) {
      pos += 2;
      if (GetU16LE(u) == 0) {
        out = Utf16ToUtf8(units.data(), units.size());
        return true;
      }
      if (units.size() < 4 * kTagFieldMax) units.push_back(GetU16LE(u));
    }
    return false;
  };
  std::string mime, description;
  if (!text(mime) || !text(description)) return picture;
  picture.Type = h[0];
  picture.MimeType = TagFieldText(mime);
  picture.Description = TagFieldText(description);
  if (length > kTagPictureMax) {
    picture.RefusedBytes = length;
    return picture;
  }
  if (!TakePictureBytes(v, pos, length, picture, bytes)) return TTagPicture();
  return picture;
}

// One attribute of the description or metadata objects, beyond the texts the
// Content Description and the seven names give: its value at `pos`, `length` bytes.
void TakeAttribute(TByteSource& source, TRecord& r, const std::string& name, uint16_t type, int64_t pos,
                   uint32_t length) {
  const std::string upper = UpperAscii(TrimText(name));
  for (const auto& [plain, text] : kPlainNames)
    if (upper == plain) return;
  if (upper == "WM/PICTURE") {
    if (type != 1) return;
    TPieceSource value(source, pos, length);
    OfferPicture(r.Shown, ReadWmPicture(value, r.Pictures));
    return;
  }
  std::string text;
  if (type == 0) {
    std::string bytes(std::min<uint32_t>(length, kAttributeTextMax) & ~1u, '\0');
    bytes.resize(source.ReadAt(pos, &bytes[0], bytes.size()) & ~size_t(1));
    std::vector<uint16_t> units(bytes.size() / 2);
    for (size_t i = 0; i < units.size(); ++i) units[i] = GetU16LE(reinterpret_cast<const uint8_t*>(&bytes[2 * i]));
    while (!units.empty() && units.back() == 0) units.pop_back();
    text = TrimText(Utf16ToUtf8(units.data(), units.size()));
  } else if (type == 2 || type == 3 || type == 5) {
    // A boolean takes 4 bytes in the Extended Content Description, 2 in the metadata objects.
    uint8_t b[4] = {};
    if (source.ReadAt(pos, b, std::min<uint32_t>(length, type == 5 ? 2 : 4)) == 0) return;
    text = type == 2 ? (GetU32LE(b) ? "1" : "0") : std::to_string(type == 3 ? GetU32LE(b) : GetU16LE(b));
  } else {
    return;
  }
  if (upper == "WM/TRACKNUMBER") {
    if (!r.TrackNumber) r.TrackNumber = LeadingNumber(text);
    AddNumberAndTotal(r.Extras, text, nullptr, "TRACKTOTAL");
  } else if (upper == "WM/PARTOFSET") {
    AddNumberAndTotal(r.Extras, text, "DISCNUMBER", "DISCTOTAL");
  } else {
    const std::string field = FieldOfAsfAttribute(name);
    // The texts of the record come through FeedText; the copyright may stand in
    // the Content Description too.
    for (const char* own : {"TITLE", "ARTIST", "ALBUM", "DATE", "GENRE", "COMMENT"})
      if (field == own) return;
    if (field == "COPYRIGHT" && ExtraValue(r.Extras, field) == text) return;
    AddExtra(r.Extras, field, text);
  }
}

void FeedNamed(TRecord& r, std::string name, const std::string& value);

// The records of a Metadata or Metadata Library object whose body starts at `pos`.
bool ReadMetadataRecords(TByteSource& source, int64_t pos, int64_t end, TRecord& r) {
  uint8_t b[12];
  if (!source.ReadExact(pos, b, 2)) return false;
  const uint16_t count = GetU16LE(b);
  pos += 2;
  for (uint16_t i = 0; i < count; ++i) {
    if (end - pos < 12 || !source.ReadExact(pos, b, 12)) return false;
    const uint16_t nameLength = GetU16LE(b + 4), type = GetU16LE(b + 6);
    const uint32_t length = GetU32LE(b + 8);
    pos += 12;
    if (nameLength > end - pos || length > end - pos - nameLength) return false;
    std::vector<uint16_t> units(nameLength / 2);
    std::string raw(nameLength, '\0');
    if (!source.ReadExact(pos, &raw[0], raw.size())) return false;
    for (size_t k = 0; k < units.size(); ++k) units[k] = GetU16LE(reinterpret_cast<const uint8_t*>(&raw[2 * k]));
    while (!units.empty() && units.back() == 0) units.pop_back();
    const std::string name = Utf16ToUtf8(units.data(), units.size());
    TakeAttribute(source, r, name, type, pos + nameLength, length);
    if (type == 0 && length <= 2 * kWideTextMax) {
      std::string bytes(length & ~1u, '\0');
      if (!source.ReadExact(pos + nameLength, &bytes[0], bytes.size())) return false;
      std::vector<uint16_t> text(bytes.size() / 2);
      for (size_t k = 0; k < text.size(); ++k) text[k] = GetU16LE(reinterpret_cast<const uint8_t*>(&bytes[2 * k]));
      while (!text.empty() && text.back() == 0) text.pop_back();
      FeedNamed(r, name, Utf16ToUtf8(text.data(), text.size()));
    }
    pos += nameLength + int64_t(length);
  }
  return true;
}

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

  TByteSource& Source;
};

// A value for text `t` under the name of bit `name` (see FedBy). The first
// value of a name fills the text, or with `replaces` (the Content Description,
// a WM/ descriptor) takes the place of what another name gave; a name's later
// values (the same attribute repeated: a second artist) are further tags.
// Muxers copy the Content Description's texts into plain attributes, so the
// text's own value again is no later value.
void FeedText(TRecord& r, int t, uint32_t name, bool replaces, const std::string& value) {
  const bool repeated = (r.FedBy[t] & name) != 0;
  r.FedBy[t] |= name;
  if (TrimText(value) == TrimText(r.Texts[t])) return;
  if (r.Texts[t].empty() || (replaces && !repeated)) {
    r.Texts[t] = value;
  } else if (repeated && kLaterValueNames[t]) {
    AddExtra(r.Extras, kLaterValueNames[t], TrimText(value));
  }
}

constexpr uint32_t PlainNameBit(int i) { return 2u << i; }

// A text attribute that may be one of the record's texts.
void FeedNamed(TRecord& r, std::string name, const std::string& value) {
  name = UpperAscii(TrimText(name));
  for (int t = 0; t < tCount; ++t)
    if (name == kDescriptorNames[t]) FeedText(r, t, 1, true, value);
  for (int i = 0; i < int(std::size(kPlainNames)); ++i)
    if (name == kPlainNames[i].first) FeedText(r, kPlainNames[i].second, PlainNameBit(i), false, value);
}

bool ReadContentDescription(TCursor& c, TRecord& r) {
  uint16_t lengths[5];
  for (uint16_t& l : lengths)
    if (!c.U16(l)) return false;
  // The copyright (2) is a further tag, the rating (4) is dropped; the others
  // count as the plain names TITLE, AUTHOR and DESCRIPTION.
  constexpr int feeds[5] = {tTitle, tArtist, -1, tComment, -1};
  constexpr int plain[5] = {0, 1, -1, 4, -1};
  for (int i = 0; i < 5; ++i) {
    if (lengths[i] == 0) continue;
    std::string text;
    if (!c.WideText(lengths[i], text)) return false;
    if (feeds[i] >= 0) FeedText(r, feeds[i], PlainNameBit(plain[i]), true, text);
    if (i == 2 && ExtraValue(r.Extras, "COPYRIGHT") != TrimText(text)) AddExtra(r.Extras, "COPYRIGHT", TrimText(text));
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
    TakeAttribute(c.Source, r, name, type, c.Pos, valueLength);
    if (type != 0) {  // only strings carry the texts; numbers are stepped over
      c.Pos += valueLength;
      continue;
    }
    std::string value;
    if (!c.WideText(valueLength, value)) return false;
    FeedNamed(r, name, value);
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
  int64_t extension = -1, extensionSize = 0;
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
      c.Pos = p + 78;
      ok = c.U16(r.FormatTag) && c.U16(r.Channels) && c.U32(r.SampleRate) && c.U32(r.BytesPerSecond);
    } else if (std::memcmp(guid, kContentDescriptionGuid, 16) == 0) {
      c.Pos = p + 24;
      ok = ReadContentDescription(c, r);
    } else if (std::memcmp(guid, kExtendedContentGuid, 16) == 0) {
      c.Pos = p + 24;
      ok = ReadExtendedContent(c, r);
    } else if (std::memcmp(guid, kHeaderExtensionGuid, 16) == 0 && extension < 0) {
      extension = p, extensionSize = size;
    }
    if (!ok) return false;
    c.Pos = p + size;
  }
  // The metadata objects hold the later values of a name whose first stands in
  // the Extended Content Description, wherever the header extension lies.
  // Damage inside it costs only its further tags.
  if (extension >= 0) {
    const int64_t end = std::min<int64_t>(extension + extensionSize, source.Size());
    for (int64_t q = extension + 46; end - q >= 24;) {
      uint8_t o[24];
      if (!source.ReadExact(q, o, 24)) break;
      const uint64_t osize = uint64_t(GetU32LE(o + 16)) | uint64_t(GetU32LE(o + 20)) << 32;
      if (osize < kMinObjectSize || osize > uint64_t(end - q)) break;
      if (std::memcmp(o, kMetadataGuid, 16) == 0 || std::memcmp(o, kMetadataLibraryGuid, 16) == 0)
        ReadMetadataRecords(source, q + 24, q + int64_t(osize), r);
      q += int64_t(osize);
    }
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
  FFormatTag = 0;
  FHasTag = false;
  FTags = TTagFields();
}

bool TWMAfile::LoadFromFile(const std::string& path) {
  Clear();
  TFileSource file;
  return file.Open(path) && Load(file);
}

bool TWMAfile::Load(TByteSource& source, TPictureBytes pictures) {
  Clear();
  TRecord r;
  r.Pictures = pictures;
  if (!WalkHeader(source, r)) return false;
  if (!(r.Flags & 1)) FStatedFileSize = int64_t(uint64_t(r.StatedSizeHigh & 0x7FFFFFFF) << 32 | r.StatedSizeLow);
  // WMA Pro and WMA Lossless carry more channels and far higher rates than the
  // first two versions, whose bounds stay as they were.
  const bool later = r.FormatTag == 0x0162 || r.FormatTag == 0x0163;
  const bool rates = later ? r.MaxBitRate > 0 && r.Channels >= 1 && r.Channels <= 8
                           : r.MaxBitRate > 0 && r.MaxBitRate < 320000 && (r.Channels == 1 || r.Channels == 2) &&
                                 r.BytesPerSecond < 40000;
  if (!(rates && r.SampleRate >= 8000 && r.SampleRate <= 96000 && r.BytesPerSecond > 0)) return true;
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
  FFormatTag = r.FormatTag;
  FHasTag = !(FTitle + FArtist + FAlbum + FYear + FGenre + FComment).empty() || r.TrackNumber ||
            !r.Extras.empty() || !r.Shown.Picture.Empty();
  SetTagTexts(FTags, FTitle, FArtist, FAlbum, FYear, FComment, FGenre);
  // WM/TrackNumber counts from 1; the older WM/Track stands in without it.
  FTags.TrackNumber = r.TrackNumber ? r.TrackNumber : FTrackNumber > 0 && FTrackNumber <= 0xFFFF ? uint16_t(FTrackNumber) : 0;
  FTags.Extras = std::move(r.Extras);
  FTags.Picture = std::move(r.Shown.Picture);
  FTags.MorePictures = std::move(r.Shown.MorePictures);
  FTags.PicturesRefused = r.Shown.PicturesRefused;
  return true;
}
