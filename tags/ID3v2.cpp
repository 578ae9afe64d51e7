// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/ID3v2.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tags/ByteSource.h"
#include "tags/TagExtras.h"
#include "tags/TagNames.h"
#include "tags/TagText.h"

// Tag header at offset 0:
//   0 "ID3" | 3 major version | 4 revision | 5 flags | 6 size of what follows the
//   header (extended header, frames, padding), 4 bytes of 7 bits, most significant first
// Header flags: 0x80 unsynchronisation, 0x40 extended header (versions 3 and 4),
//   0x10 footer of 10 bytes (version 4).
// Extended header: version 3 a plain 4-byte size not counting itself, version 4 a
//   7-bit size counting itself.
// Frame header, versions 3 and 4: id (4) | size (4) | status flags | format flags
//                version 2:       id (3) | size (3, big-endian)
// Version 3 sizes and flags: plain big-endian size; format flags 0x80 compressed,
//   0x40 encrypted, 0x20 a group byte leads the content.
// Version 4: 7-bit size; format flags 0x40 group byte, 0x08 compressed, 0x04 encrypted
//   (a method byte), 0x02 unsynchronised content, 0x01 a 4-byte data length leads it.
// Unsynchronisation: 0xFF 0x00 stands for 0xFF. In versions 2 and 3 it covers all
// that follows the header; in version 4 the content of each frame.
// A text frame's content starts with its encoding: 0 ISO-8859-1, 1 UTF-16 with a
// byte-order mark, 2 UTF-16BE without one, 3 UTF-8.
// Taggers that prepend a new tag may leave the old one right behind it; such
// tags are read in order and an earlier one wins.
// Further frames: text frames of the ID3v2 name table (version 4 separates
// several values with the encoding's terminator), TXXX: encoding | description
// | value, COMM and USLT: encoding | language (3) | description | text, WOAR: a
// link in ISO-8859-1, TMCL, TIPL, IPLS: encoding | role | name | role | name ...,
// UFID: owner (ISO-8859-1, terminated) | identifier (up to 64 bytes),
// APIC: encoding | MIME type (terminated) | picture type | description | data;
// version 2 PIC: encoding | format (3, "JPG" or "PNG") | picture type | description | data.

namespace {
// Bytes of a frame's content that are used; room for the longest list text
// (250 characters of 4 bytes) with a comment's language and description.
constexpr size_t kContentMax = 2048;
// Of lyrics, comments and user texts.
constexpr size_t kLongContentMax = kTagExtraMax + 1024;
// Tags read one after the other at the start of a file.
constexpr int kMaxTags = 8;

struct TFrameRow {
  const char* id34;
  const char* id2;
};
// Rows 12..15 stand in for rows 4, 1, 0 and 2 when those give nothing.
constexpr TFrameRow kFrameTable[16] = {
    {"TIT2", "TT2"}, {"TPE1", "TP1"}, {"TALB", "TAL"}, {"TRCK", "TRK"},
    {"TYER", "TYE"}, {"TCON", "TCO"}, {"COMM", "COM"}, {"TCOM", "TCM"},
    {"TENC", "TEN"}, {"TCOP", "TCR"}, {"TLAN", "TLA"}, {"WXXX", "WXX"},
    {"TDRC", "TOR"}, {"TOPE", "TOA"}, {"TIT1", "TT1"}, {"TOAL", "TOT"},
};
enum { rTitle, rArtist, rAlbum, rTrack, rYear, rGenre, rComment, rComposer, rEncodedBy,
       rCopyright, rLanguage, rUserLink, rDate, rOrigArtist, rGroup, rOrigAlbum };

// Frames read beyond the sixteen rows: those of the name table (tags/TagNames.h)
// and the ones the whole date, comments and people lists are made of.
bool IsFurtherFrame(const char* id, bool v22) {
  if (FieldOfID3v2Frame(id, v22)) return true;
  static constexpr const char* kOthers[] = {"TXXX", "APIC", "COMM", "TDAT", "TIME", "TIPL"};
  static constexpr const char* kOthers22[] = {"TXX", "PIC", "COM", "TDA", "TIM"};
  if (v22) {
    for (const char* other : kOthers22)
      if (std::memcmp(id, other, 3) == 0) return true;
    return false;
  }
  for (const char* other : kOthers)
    if (std::memcmp(id, other, 4) == 0) return true;
  return false;
}
// Frames that may carry long texts (lyrics, notes) up to kTagExtraMax.
bool IsLongTextFrame(const char* id) {
  return std::memcmp(id, "USLT", 4) == 0 || std::memcmp(id, "COMM", 4) == 0 || std::memcmp(id, "TXXX", 4) == 0 ||
         std::memcmp(id, "ULT", 3) == 0 || std::memcmp(id, "COM", 3) == 0 || std::memcmp(id, "TXX", 3) == 0;
}
// A picture frame is read whole up to this (unsynchronisation may double it on disk).
constexpr size_t kPictureFrameMax = size_t(kTagPictureMax) + 65536;

// A picture only noted is read up to this, which holds its MIME type, type,
// description and first bytes unless the description runs long.
constexpr size_t kPictureHead = 1024;

struct TFurtherFrame {
  std::string Id;  // the version 3 and 4 id, or version 2's three letters
  std::string Content;
  size_t Whole;  // bytes of the content, of which a noted picture's holds the head only
};
struct TFurtherFrames {
  std::vector<TFurtherFrame> Frames;  // in file order
  int64_t RefusedPicture = 0;
};

uint32_t SyncSafe(const uint8_t* p) {
  return uint32_t(p[0] & 0x7F) << 21 | uint32_t(p[1] & 0x7F) << 14 | uint32_t(p[2] & 0x7F) << 7 |
         uint32_t(p[3] & 0x7F);
}

void RemoveUnsynchronisation(std::string& bytes) {
  size_t out = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && bytes[i] == 0 && uint8_t(bytes[i - 1]) == 0xFF) continue;
    bytes[out++] = bytes[i];
  }
  bytes.resize(out);
}

// The bytes of one tag after its header, read in order up to the tag's end; with
// unsynchronisation of the whole tag the pairs are undone on the way.
class TTagBytes {
public:
  TTagBytes(TByteSource& source, int64_t pos, int64_t end, bool unsync)
      : Source(source), Pos(pos), End(std::min(end, source.Size())), Unsync(unsync) {}
  bool AtEnd() const { return Pos >= End && Have == Used; }
  bool Unsynchronised() const { return Unsync; }
  // Reads n bytes whole, or answers false.
  bool Read(uint8_t* out, size_t n) {
    if (!Unsync) {
      if (Pos + int64_t(n) > End || !Source.ReadExact(Pos, out, n)) return false;
      Pos += int64_t(n);
      return true;
    }
    for (size_t i = 0; i < n; ++i)
      if (!Next(out ? &out[i] : nullptr)) return false;
    return true;
  }
  // Up to n bytes, as many as the tag holds.
  std::string ReadUpTo(size_t n) {
    std::string out;
    uint8_t b;
    if (!Unsync) {
      out.resize(size_t(std::clamp<int64_t>(End - Pos, 0, int64_t(n))));
      out.resize(Source.ReadAt(Pos, &out[0], out.size()));
      Pos += int64_t(out.size());
      return out;
    }
    while (out.size() < n && Next(&b)) out += char(b);
    return out;
  }
  bool Skip(uint64_t n) {
    if (!Unsync) {
      if (n > uint64_t(End - Pos)) return false;
      Pos += int64_t(n);
      return true;
    }
    for (uint64_t i = 0; i < n; ++i)
      if (!Next(nullptr)) return false;
    return true;
  }

private:
  bool Next(uint8_t* out) {
    while (true) {
      if (Used == Have) {
        if (Pos >= End) return false;
        Have = Source.ReadAt(Pos, Buf, size_t(std::min<int64_t>(sizeof Buf, End - Pos)));
        Used = 0;
        if (Have == 0) return false;
        Pos += int64_t(Have);
      }
      const uint8_t b = Buf[Used++];
      const bool dropped = b == 0 && LastFF;
      LastFF = b == 0xFF;
      if (dropped) continue;
      if (out) *out = b;
      return true;
    }
  }

  TByteSource& Source;
  int64_t Pos, End;
  bool Unsync;
  uint8_t Buf[4096];
  size_t Have = 0, Used = 0;
  bool LastFF = false;
};

// UTF-16 code units up to the first zero unit. A byte-order mark decides the
// order; without one it is the given one.
std::string DecodeUtf16(const std::string& bytes, bool bigEndian) {
  std::vector<uint16_t> units;
  units.reserve(bytes.size() / 2);
  if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFE && uint8_t(bytes[1]) == 0xFF) bigEndian = true;
  if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE) bigEndian = false;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint8_t a = uint8_t(bytes[i]), b = uint8_t(bytes[i + 1]);
    uint16_t u = bigEndian ? uint16_t(a << 8 | b) : uint16_t(b << 8 | a);
    if (u == 0) break;
    if (u == 0xFEFF) continue;  // byte-order marks, leading or repeated
    units.push_back(u);
  }
  return Utf16ToUtf8(units.data(), units.size());
}

std::string DecodeFrameText(const std::string& content) {
  if (content.empty()) return std::string();
  switch (uint8_t(content[0])) {
    case 1: return TrimText(DecodeUtf16(content.substr(1), false));
    case 2: return TrimText(DecodeUtf16(content.substr(1), true));
    case 3: return TrimText(ValidUtf8(content.substr(1, content.find('\0', 1) - 1)));
    default: return Latin1ToUtf8(TrimText(content));
  }
}

// Comment and link frames: encoding, [language (3)], description with its
// terminator, then the text.
std::string SkipDescription(const std::string& content, bool withLanguage) {
  if (content.empty()) return std::string();
  const uint8_t encoding = uint8_t(content[0]);
  size_t start = std::min(content.size(), size_t(withLanguage ? 4 : 1));
  std::string rest = content.substr(start);
  if (encoding != 1 && encoding != 2) {
    size_t zero = rest.find('\0');
    if (zero != std::string::npos) rest.erase(0, zero + 1);
  } else {
    for (size_t k = 0; k + 1 < rest.size(); k += 2)
      if (rest[k] == 0 && rest[k + 1] == 0) {
        rest.erase(0, k + 2);
        break;
      }
  }
  return DecodeFrameText(std::string(1, char(encoding)) + rest);
}

// The text at `pos` up to its terminator (a zero byte; two on a whole code unit
// in UTF-16), decoded; `pos` moves behind the terminator.
std::string TakeTerminated(const std::string& content, size_t& pos, uint8_t encoding) {
  const bool wide = encoding == 1 || encoding == 2;
  size_t end = content.size();
  if (wide) {
    for (size_t k = pos; k + 1 < content.size(); k += 2)
      if (content[k] == 0 && content[k + 1] == 0) {
        end = k;
        break;
      }
  } else {
    end = std::min(content.find('\0', pos), content.size());
  }
  const std::string raw = content.substr(std::min(pos, content.size()), end - std::min(pos, end));
  pos = std::min(content.size(), end + (wide ? 2 : 1));
  return DecodeFrameText(std::string(1, char(encoding)) + raw);
}

// Every value of a text frame (version 4 may hold several), from `pos` on.
std::vector<std::string> FrameValues(const std::string& content, size_t pos = 1) {
  std::vector<std::string> values;
  if (content.empty()) return values;
  const uint8_t encoding = uint8_t(content[0]);
  while (pos < content.size() && values.size() < kTagExtrasMax) {
    std::string value = TakeTerminated(content, pos, encoding);
    if (!value.empty()) values.push_back(std::move(value));
  }
  return values;
}

// `c` holds the frame's content, or (noted only) its first bytes of `whole`.
TTagPicture ReadPictureFrame(const std::string& c, bool v2, size_t whole, TPictureBytes bytes) {
  TTagPicture picture;
  if (c.size() < 2) return picture;
  const uint8_t encoding = uint8_t(c[0]);
  size_t pos = 1;
  if (v2) {
    const std::string format = UpperAscii(c.substr(1, 3));
    picture.MimeType = format == "JPG" ? "image/jpeg" : format == "PNG" ? "image/png" : std::string();
    pos = 4;
  } else {
    picture.MimeType = TagFieldText(TakeTerminated(c, pos, 0));
  }
  if (pos >= c.size()) return TTagPicture();
  picture.Type = uint8_t(c[pos++]);
  picture.Description = TagFieldText(TakeTerminated(c, pos, encoding));
  if (pos >= c.size()) return TTagPicture();
  if (whole - pos > size_t(kTagPictureMax)) {
    picture.RefusedBytes = int64_t(whole - pos);
    return picture;
  }
  if (bytes == TPictureBytes::Read) {
    picture.Data = c.substr(pos);
  } else {
    picture.FileBytes = int64_t(whole - pos);
    if (picture.MimeType.empty()) picture.MimeType = PictureMimeOf(c.substr(pos, 16));
  }
  return picture;
}

// The record's own texts (read through the sixteen rows) and the frames that
// only feed the whole date.
bool IsOwnFrame(const std::string& id) {
  static constexpr const char* kOwn[] = {"TIT2", "TPE1", "TALB", "TCON", "TRCK", "TDRC", "TYER", "TDAT", "TIME",
                                         "TT2",  "TP1",  "TAL",  "TCO",  "TRK",  "TYE",  "TDA",  "TIM"};
  for (const char* own : kOwn)
    if (id == own) return true;
  return false;
}

// Comment and lyrics frames: encoding | language (3) | description | text.
void CommentParts(const std::string& content, std::string& description, std::string& text) {
  description.clear();
  text.clear();
  if (content.size() < 4) return;
  size_t pos = 4;
  description = TakeTerminated(content, pos, uint8_t(content[0]));
  text = TakeTerminated(content, pos, uint8_t(content[0]));
}

// People lists: role and name in turn. Roles of TIPL and IPLS that stand for a
// field fill it; others (and every role of TMCL) name a performer's part, kept
// as the Vorbis PERFORMER value "name (part)".
void AddPeople(TTagFields& tags, const std::string& content, bool musicians) {
  // Pairs keep their empty roles, so every value is taken, empty ones too.
  std::vector<std::string> values;
  for (size_t pos = 1; pos < content.size() && values.size() < 2 * kTagExtrasMax;)
    values.push_back(TakeTerminated(content, pos, uint8_t(content[0])));
  for (size_t i = 0; i + 1 < values.size(); i += 2) {
    if (values[i + 1].empty()) continue;
    const char* field = musicians ? nullptr : FieldOfInvolvementRole(values[i]);
    if (field) AddExtra(tags.Extras, field, values[i + 1]);
    else if (values[i].empty()) AddExtra(tags.Extras, "PERFORMER", values[i + 1]);
    else AddExtra(tags.Extras, "PERFORMER", values[i + 1] + " (" + values[i] + ")");
  }
}

void AddFurther(const TFurtherFrames& further, TTagFields& tags, bool v2, TPictureBytes pictures) {
  bool commentFound = false;
  for (const auto& [id, content, whole] : further.Frames) {
    if (content.empty() || IsOwnFrame(id)) continue;
    const uint8_t encoding = uint8_t(content[0]);
    if (id == "TXXX" || id == "TXX") {
      size_t pos = 1;
      const std::string name = FieldOfID3v2Description(TakeTerminated(content, pos, encoding));
      for (const std::string& value : FrameValues(content, pos)) AddExtra(tags.Extras, name, value);
    } else if (id == "UFID" || id == "UFI") {
      const size_t zero = content.find('\0');
      if (zero != std::string::npos && content.substr(0, zero) == "http://musicbrainz.org")
        AddExtra(tags.Extras, "MUSICBRAINZ_TRACKID", content.substr(zero + 1, 64));
    } else if (id == "APIC" || id == "PIC") {
      OfferPicture(tags, ReadPictureFrame(content, v2, whole, pictures));
    } else if (id == "COMM" || id == "COM" || id == "USLT" || id == "ULT") {
      std::string description, text;
      CommentParts(content, description, text);
      const bool lyrics = id[0] == 'U';
      // The comment is the one without a description; the others are notes of
      // their own (a player's volume data), kept by their description. iTunSMPB
      // tells the gaps of the source's encoding, which no output shares.
      if (lyrics) {
        AddExtra(tags.Extras, "LYRICS", text);
      } else if (description.empty()) {
        if (!commentFound && !text.empty()) tags.Comment = TagFieldText(text);
        commentFound = commentFound || !text.empty();
      } else if (!SameIgnoringAsciiCase(description, "iTunSMPB")) {
        AddExtra(tags.Extras, "COMMENT:" + CommentNameOf(description), text);
      }
    } else if (id == "WOAR" || id == "WAR") {
      AddExtra(tags.Extras, "WEBSITE", Latin1ToUtf8(TrimText(content.substr(0, content.find('\0')))));
    } else if (id == "TMCL" || id == "TIPL" || id == "IPLS" || id == "IPL") {
      AddPeople(tags, content, id == "TMCL");
    } else if (id == "TPOS" || id == "TPA") {
      for (const std::string& value : FrameValues(content)) AddNumberAndTotal(tags.Extras, value, "DISCNUMBER", "DISCTOTAL");
    } else if (const char* field = FieldOfID3v2Frame(id.c_str(), v2)) {
      for (const std::string& value : FrameValues(content)) AddExtra(tags.Extras, field, value);
    }
  }
  if (!commentFound) tags.Comment.clear();
  if (further.RefusedPicture > 0 && tags.Picture.Empty() && tags.Picture.RefusedBytes == 0)
    tags.Picture.RefusedBytes = further.RefusedPicture;
}

// The whole date of version 3 (and 2): the year of TYER, the day and month of
// TDAT ("DDMM") and the time of TIME ("HHMM"), as "YYYY-MM-DD" or
// "YYYY-MM-DDTHH:MM"; the year alone when the others are missing or no numbers.
std::string WholeDate(const std::string& year, const std::string& date, const std::string& time) {
  const auto digits = [](const std::string& t, size_t n) {
    return t.size() == n && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(year, 4) || !digits(date, 4)) return year;
  std::string whole = year + "-" + date.substr(2, 2) + "-" + date.substr(0, 2);
  if (digits(time, 4)) whole += "T" + time.substr(0, 2) + ":" + time.substr(2, 2);
  return whole;
}

// The frames of one tag whose header stands at `start`: the content of the last
// frame of each row, or nothing for a row without one.
void ReadFrames(TByteSource& source, int64_t start, const uint8_t* header, int64_t end,
                std::string* contents, bool* stored, TFurtherFrames& further, TPictureBytes pictures) {
  const int version = header[3];
  const bool v2 = version == 2;
  const size_t headerSize = v2 ? 6 : 10;
  const bool tagUnsync = header[5] & 0x80;
  TTagBytes bytes(source, start + 10, end, tagUnsync && version < 4);
  if (version >= 3 && (header[5] & 0x40)) {
    uint8_t s[4];
    if (!bytes.Read(s, 4)) return;
    const uint32_t size = version == 3 ? GetU32BE(s) : SyncSafe(s);
    if (version == 4 && size < 4) return;
    if (!bytes.Skip(version == 3 ? size : size - 4)) return;
  }
  while (!bytes.AtEnd()) {
    uint8_t h[10];
    if (!bytes.Read(h, headerSize)) break;
    if (h[0] < 'A' || h[0] > 'Z') break;  // padding
    uint32_t size;
    if (v2) {
      size = uint32_t(h[3]) << 16 | uint32_t(h[4]) << 8 | h[5];
    } else if (version == 4 && !((h[4] | h[5] | h[6] | h[7]) & 0x80)) {
      // A writer that set a top bit wrote a plain number, which is how it is then read.
      size = SyncSafe(h + 4);
    } else {
      size = GetU32BE(h + 4);
    }
    const uint8_t format = v2 ? 0 : h[9];
    // Bytes in front of the content, and whether the content can be read at all.
    size_t lead = 0;
    bool readable = true, unsync = false;
    if (version == 3) {
      readable = !(format & 0xC0);
      lead = (format & 0x20) ? 1 : 0;
    } else if (version == 4) {
      readable = !(format & 0x0C);
      lead = ((format & 0x40) ? 1 : 0) + ((format & 0x01) ? 4 : 0);
      unsync = tagUnsync || (format & 0x02);
    }
    // Each id compared in place: every frame of every probed file asks.
    const auto named = [&](const char* id) { return v2 ? std::memcmp(h, id, 3) == 0 : std::memcmp(h, id, 4) == 0; };
    const bool isFurther = IsFurtherFrame(reinterpret_cast<const char*>(h), v2);
    const bool picture = isFurther && (v2 ? named("PIC") : named("APIC"));
    // Unsynchronised content takes up to twice its bytes on disk.
    const size_t most = picture ? kPictureFrameMax
                        : isFurther && IsLongTextFrame(reinterpret_cast<const char*>(h)) ? kLongContentMax
                                                                                          : kContentMax;
    const size_t limit = 2 * most;
    if (picture && size > limit + lead && readable) further.RefusedPicture = size;
    const size_t want = picture && size > limit + lead ? 0 : std::min<size_t>(size, limit + lead);
    // A picture only noted is read up to its head (where no unsynchronisation
    // hides its size) and the rest stepped over, when the head holds all but the bytes.
    const bool head = picture && pictures == TPictureBytes::Note && readable && !unsync && !bytes.Unsynchronised();
    size_t read = head ? std::min(want, lead + kPictureHead) : want;
    std::string content = bytes.ReadUpTo(read);
    if (content.size() < read) break;
    if (head && read < want) {
      const TTagPicture noted = ReadPictureFrame(content.substr(lead), v2, size - lead, pictures);
      if (noted.Empty() && !noted.RefusedBytes) {
        content += bytes.ReadUpTo(want - read);
        if (content.size() < want) break;
        read = want;
      }
    }
    if (head && !bytes.Skip(size - read)) break;  // a noted picture is whole in the file
    if (readable && content.size() >= lead && want > 0) {
      content.erase(0, lead);
      if (unsync) RemoveUnsynchronisation(content);
      if (content.size() > most) content.resize(most);
      const size_t whole = head ? size - lead : content.size();
      for (int row = 0; row < 16; ++row) {
        if (named(v2 ? kFrameTable[row].id2 : kFrameTable[row].id34)) {
          contents[row] = content;
          stored[row] = true;
        }
      }
      if (isFurther && further.Frames.size() < kTagExtrasMax)
        further.Frames.push_back({std::string(reinterpret_cast<const char*>(h), v2 ? 3 : 4), std::move(content), whole});
    }
    if (!head && !bytes.Skip(size - read)) break;
  }
}
}  // namespace

void TID3v2::Clear() {
  FHasTag = false;
  FTagVersion = 0;
  FTagSize = 0;
  FTrackNumber = 0;
  FTags = TTagFields();
  for (std::string* t : {&FTitle, &FArtist, &FAlbum, &FTrackText, &FYear, &FGenre, &FComment,
                         &FComposer, &FEncodedBy, &FCopyright, &FLanguage, &FUserLink})
    t->clear();
}

int64_t ID3v2TagBytes(const uint8_t* h) {
  const int64_t frames = (int64_t(h[6]) << 21) + (int64_t(h[7]) << 14) + (int64_t(h[8]) << 7) + h[9];
  return frames + 10 + ((h[5] & 0x10) ? 10 : 0);
}

int64_t LeadingID3v2Size(TByteSource& source) {
  uint8_t h[10];
  if (!source.ReadExact(0, h, sizeof h) || std::memcmp(h, "ID3", 3) != 0) return 0;
  const int64_t size = ID3v2TagBytes(h);
  return size > source.Size() ? 0 : size;
}

bool TID3v2::LoadFromFile(const std::string& path) {
  Clear();
  TFileSource file;
  return file.Open(path) && Load(file);
}

bool TID3v2::Load(TByteSource& source, TPictureBytes pictures) {
  Clear();
  uint8_t h[10];
  if (!source.ReadExact(0, h, sizeof h)) return false;
  if (std::memcmp(h, "ID3", 3) != 0) return true;
  FHasTag = true;
  FTagVersion = h[3];
  std::string contents[kFrameRows];
  bool stored[kFrameRows] = {};
  TFurtherFrames further;
  int64_t start = 0;
  for (int tag = 0; tag < kMaxTags; ++tag) {
    // A tag larger than the file is damaged: it gives 0.
    const int64_t size = ID3v2TagBytes(h);
    const int64_t frames = size - 10 - ((h[5] & 0x10) ? 10 : 0);
    if (start + size > source.Size()) break;
    if (h[3] >= 2 && h[3] <= 4) {
      std::string these[kFrameRows];
      bool found[kFrameRows] = {};
      TFurtherFrames more;
      ReadFrames(source, start, h, start + 10 + frames, these, found, more, pictures);
      // Further frames of one tag, the first that has any.
      if (further.Frames.empty()) further.Frames = std::move(more.Frames);
      if (!further.RefusedPicture) further.RefusedPicture = more.RefusedPicture;
      for (int row = 0; row < kFrameRows; ++row)
        if (found[row] && !stored[row]) {
          contents[row] = std::move(these[row]);
          stored[row] = true;
        }
    }
    start += size;
    FTagSize = int32_t(start);
    // Another tag right behind this one belongs to the same file head.
    if (h[3] < 2 || h[3] > 4 || !source.ReadExact(start, h, sizeof h) || std::memcmp(h, "ID3", 3) != 0 ||
        h[3] < 2 || h[3] > 4)
      break;
  }
  if (FTagVersion >= 2 && FTagVersion <= 4 && FTagSize > 0) {
    Derive(contents);
    // The record holds the whole date: TDRC's, else TYER's year with TDAT's day
    // and TIME's time (version 2's TOR in row 12 is an original year, not this).
    const auto frameText = [&](const char* id) {
      for (const auto& frame : further.Frames)
        if (frame.Id == id) return DecodeFrameText(frame.Content);
      return std::string();
    };
    const bool v22 = FTagVersion == 2;
    std::string date = v22 ? std::string() : DecodeFrameText(contents[rDate]);
    if (date.empty() || FTagVersion == 3)
      if (const std::string year = DecodeFrameText(contents[rYear]); !year.empty())
        date = WholeDate(year, frameText(v22 ? "TDA" : "TDAT"), frameText(v22 ? "TIM" : "TIME"));
    if (date.empty()) date = FYear;
    SetTagTexts(FTags, FTitle, FArtist, FAlbum, date, FComment, FGenre);
    FTags.TrackNumber = FTrackNumber;
    AddNumberAndTotal(FTags.Extras, FTrackText, nullptr, "TRACKTOTAL");
    AddFurther(further, FTags, FTagVersion == 2, pictures);
    if (FTagVersion == 4) {
      // Version 4 text frames hold several values: the first is the field's,
      // the others are further tags under its name.
      const std::pair<int, const char*> repeatable[] = {
          {rTitle, "TITLE"}, {rArtist, "ARTIST"}, {rAlbum, "ALBUM"}, {rGenre, "GENRE"}};
      for (const auto& [row, name] : repeatable) {
        const std::vector<std::string> values = FrameValues(contents[row]);
        for (size_t i = 1; i < values.size(); ++i) {
          std::string value = values[i];
          if (row == rGenre && value.rfind(')') != std::string::npos) value.erase(0, value.rfind(')') + 1);
          AddExtra(FTags.Extras, name, value);
        }
      }
    }
  }
  return true;
}

void TID3v2::Derive(const std::string* c) {
  const auto either = [&](int row, int fallback) {
    std::string text = DecodeFrameText(c[row]);
    return text.empty() ? DecodeFrameText(c[fallback]) : text;
  };
  FTitle = either(rTitle, rGroup);
  FArtist = either(rArtist, rOrigArtist);
  FAlbum = either(rAlbum, rOrigAlbum);
  FTrackText = DecodeFrameText(c[rTrack]);
  int track = 0;
  if (!TextToInt(FTrackText.substr(0, FTrackText.find('/')), track)) track = 0;
  FTrackNumber = uint16_t(track);
  FYear = DecodeFrameText(c[rYear]);
  if (FYear.empty()) FYear = FirstCharacters(DecodeFrameText(c[rDate]), 4);
  // "(17)Rock" gives Rock; a genre given only by its number gives nothing.
  FGenre = DecodeFrameText(c[rGenre]);
  size_t paren = FGenre.rfind(')');
  if (paren != std::string::npos) FGenre.erase(0, paren + 1);
  FComment = SkipDescription(c[rComment], true);
  FUserLink = SkipDescription(c[rUserLink], false);
  FComposer = DecodeFrameText(c[rComposer]);
  FEncodedBy = DecodeFrameText(c[rEncodedBy]);
  FCopyright = DecodeFrameText(c[rCopyright]);
  FLanguage = DecodeFrameText(c[rLanguage]);
}
