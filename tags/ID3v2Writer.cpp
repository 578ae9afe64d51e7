// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/ID3v2Writer.h"

#include "tags/FurtherTags.h"
#include "tags/TagNames.h"
#include "tags/TagText.h"

#include <set>

// Tag header: "ID3", version 3.0, flags 0, size of the frames in 4 bytes of 7 bits.
// Frame: id (4), size (4, big-endian), flags (2), content; a text content is its
// encoding byte (0 ISO-8859-1, 1 UTF-16 with a byte-order mark) and the text.
// TXXX: encoding, description (terminated), value. UFID: owner (ISO-8859-1,
// terminated), identifier of at most 64 bytes. APIC: encoding, MIME type
// (ISO-8859-1, terminated), picture type, description (terminated), data.

namespace {
bool FitsLatin1(const std::u16string& units) {
  for (char16_t u : units)
    if (u > 0xFF) return false;
  return true;
}

void PutBE(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift : {24, 16, 8, 0}) out.push_back(uint8_t(v >> shift));
}

// Encoding byte excluded: the text's bytes, with its terminator when asked.
std::string Encoded(const std::u16string& units, bool unicode, bool terminated) {
  std::string out;
  if (!unicode) {
    for (char16_t u : units) out += char(u);
    if (terminated) out += '\0';
    return out;
  }
  out += "\xFF\xFE";
  for (char16_t u : units) {
    out += char(u & 0xFF);
    out += char(u >> 8);
  }
  if (terminated) out += std::string(2, '\0');
  return out;
}

void AddFrame(std::vector<uint8_t>& out, const char* id, const std::string& content) {
  out.insert(out.end(), id, id + 4);
  PutBE(out, uint32_t(content.size()));
  out.push_back(0);
  out.push_back(0);
  out.insert(out.end(), content.begin(), content.end());
}

void AddText(std::vector<uint8_t>& out, const char* id, const std::string& text) {
  const std::u16string units = Utf8ToUtf16(text);
  const bool unicode = !FitsLatin1(units);
  AddFrame(out, id, std::string(1, char(unicode)) + Encoded(units, unicode, false));
}

void AddUserText(std::vector<uint8_t>& out, const std::string& description, const std::string& value) {
  const std::u16string d = Utf8ToUtf16(description), v = Utf8ToUtf16(value);
  const bool unicode = !FitsLatin1(d) || !FitsLatin1(v);
  AddFrame(out, "TXXX", std::string(1, char(unicode)) + Encoded(d, unicode, true) + Encoded(v, unicode, false));
}

constexpr char kMusicBrainzOwner[] = "http://musicbrainz.org";
constexpr size_t kUfidMax = 64;

std::string PictureMime(const TTagPicture& picture) {
  std::string mime;
  for (char c : picture.MimeType.substr(0, 64))
    if (c >= 0x20 && c <= 0x7E) mime += c;
  if (!mime.empty()) return mime;
  return picture.Data.compare(0, 8, "\x89PNG\r\n\x1A\n") == 0 ? "image/png" : "image/jpeg";
}

// An APIC of `description`, which no other APIC of the tag may share.
void AddPicture(std::vector<uint8_t>& out, const TTagPicture& picture, const std::string& description) {
  if (!PictureWritable(picture)) return;
  const std::u16string d = Utf8ToUtf16(description);
  const bool unicode = !FitsLatin1(d);
  std::string content(1, char(unicode));
  content += PictureMime(picture);
  content += '\0';
  content += char(picture.Type <= 20 ? picture.Type : 0);
  content += Encoded(d, unicode, true);
  content += picture.Data;
  AddFrame(out, "APIC", content);
}

// Comment and lyrics frames: language "eng", the description, the text.
void AddComment(std::vector<uint8_t>& out, const char* id, const std::string& description, const std::string& text) {
  const std::u16string d = Utf8ToUtf16(description), t = Utf8ToUtf16(text);
  const bool unicode = !FitsLatin1(d) || !FitsLatin1(t);
  AddFrame(out, id, std::string(1, char(unicode)) + "eng" + Encoded(d, unicode, true) + Encoded(t, unicode, false));
}

// One frame a field: version 3 joins several values with "/" (its rule for
// text frames, which taggers follow for TXXX too), so no two frames share an
// id or a description.
std::string Joined(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& value : values) text += (text.empty() ? "" : "/") + value;
  return text;
}

// A people list (IPLS): role and name in turn. A performer "name (part)" is the
// pair part, name.
void AddPeople(std::vector<uint8_t>& out, const std::vector<std::pair<std::string, std::string>>& people) {
  if (people.empty()) return;
  bool unicode = false;
  for (const auto& [role, name] : people) unicode = unicode || !FitsLatin1(Utf8ToUtf16(role + name));
  std::string content(1, char(unicode));
  for (const auto& [role, name] : people)
    content += Encoded(Utf8ToUtf16(role), unicode, true) + Encoded(Utf8ToUtf16(name), unicode, true);
  AddFrame(out, "IPLS", content);
}

std::pair<std::string, std::string> PerformerPair(const std::string& value) {
  const size_t open = value.rfind(" (");
  if (open == std::string::npos || value.empty() || value.back() != ')') return {std::string(), value};
  return {value.substr(open + 2, value.size() - open - 3), value.substr(0, open)};
}

// The further tags: track and disc numbers with their totals, the frames of the
// name table (tags/TagNames.h), the MusicBrainz track id, TXXX for the rest.
void AddFurtherTags(std::vector<uint8_t>& out, const TTagFields& texts) {
  const TTagExtras extras = FurtherTagsToWrite(texts.Extras, true);
  const auto first = [&](const char* name) {
    const auto values = TagValues(extras, name);
    return values.empty() ? std::string() : values[0];
  };
  const std::string track = NumberAndTotal(texts.TrackNumber ? std::to_string(texts.TrackNumber) : "",
                                           first("TRACKTOTAL"));
  const std::string disc = NumberAndTotal(first("DISCNUMBER"), first("DISCTOTAL"));
  if (!track.empty()) AddText(out, "TRCK", track);
  if (!disc.empty()) AddText(out, "TPOS", disc);

  const bool trackTotalIn = track.find('/') != std::string::npos;
  const bool discTotalIn = !disc.empty() && disc != first("DISCNUMBER");
  std::vector<std::pair<std::string, std::string>> people;
  std::set<std::string> done;
  for (const auto& [name, unused] : extras) {
    if (!done.insert(name).second) continue;
    const std::vector<std::string> values = TagValues(extras, name);
    // Later values of the record's texts: the artists and genres join the
    // record's first in TPE1 and TCON; a title, album or date frame holds one.
    if (IsRepeatableField(name)) continue;
    if ((name == "TRACKTOTAL" && trackTotalIn) || (name == "DISCNUMBER" && !disc.empty()) ||
        (name == "DISCTOTAL" && discTotalIn))
      continue;
    if (name.compare(0, 8, "COMMENT:") == 0) {
      AddComment(out, "COMM", name.substr(8), Joined(values));
      continue;
    }
    if (const char* role = InvolvementRoleOf(name)) {
      for (const std::string& value : values) people.emplace_back(role, value);
      continue;
    }
    const TID3v2Name* row = ID3v2NameOfField(name);
    const std::string frame = !row ? "TXXX" : row->Frame23 ? row->Frame23 : row->Frame24;
    if (frame == "UFID" && values[0].size() <= kUfidMax) {
      AddFrame(out, "UFID", std::string(kMusicBrainzOwner, sizeof kMusicBrainzOwner) + values[0]);
    } else if (frame == "TXXX" || frame == "UFID") {
      AddUserText(out, frame == "UFID" ? "MusicBrainz Track Id" : ID3v2DescriptionOf(name), Joined(values));
    } else if (frame == "USLT") {
      std::string lyrics;
      for (const std::string& value : values) lyrics += (lyrics.empty() ? "" : "\n") + value;
      AddComment(out, "USLT", "", lyrics);
    } else if (frame == "WOAR") {
      // A link frame: no encoding byte, ISO-8859-1; one frame a link.
      for (const std::string& value : values) {
        const std::u16string units = Utf8ToUtf16(value);
        if (FitsLatin1(units)) AddFrame(out, "WOAR", Encoded(units, false, false));
      }
    } else if (frame == "IPLS") {
      for (const std::string& value : values) people.push_back(PerformerPair(value));
    } else if (frame == "TORY") {
      // Version 3 keeps the original year only.
      AddText(out, "TORY", values[0].substr(0, 4));
    } else {
      AddText(out, frame.c_str(), Joined(values));
    }
  }
  AddPeople(out, people);
}

// Version 3's date frames: TYER the year, TDAT "DDMM" and TIME "HHMM" from a
// whole date "YYYY-MM-DD[THH:MM]"; any other text stands in TYER as it is.
void AddDate(std::vector<uint8_t>& out, const std::string& date) {
  if (date.empty()) return;
  const auto digitsAt = [&](size_t at, size_t n) {
    if (date.size() < at + n) return false;
    for (size_t i = at; i < at + n; ++i)
      if (date[i] < '0' || date[i] > '9') return false;
    return true;
  };
  if (!digitsAt(0, 4)) {
    AddText(out, "TYER", date);
    return;
  }
  AddText(out, "TYER", date.substr(0, 4));
  if (date.size() >= 10 && date[4] == '-' && date[7] == '-' && digitsAt(5, 2) && digitsAt(8, 2)) {
    AddText(out, "TDAT", date.substr(8, 2) + date.substr(5, 2));
    if (date.size() >= 16 && date[10] == 'T' && date[13] == ':' && digitsAt(11, 2) && digitsAt(14, 2))
      AddText(out, "TIME", date.substr(11, 2) + date.substr(14, 2));
  }
}
}  // namespace

std::vector<uint8_t> BuildID3v2Tag(const TTagFields& texts) {
  std::vector<uint8_t> frames;
  // Several lead performers share TPE1 and several genres TCON, separated by
  // "/" (the rule of version 3); the other texts of the record hold one value.
  const TTagExtras later = FurtherTagsToWrite(texts.Extras, true);
  std::string artists = texts.Artist, genres = texts.Genre;
  if (!artists.empty())
    for (const std::string& more : TagValues(later, "ARTIST")) artists += "/" + more;
  if (!genres.empty())
    for (const std::string& more : TagValues(later, "GENRE"))
      if (more != texts.Genre) genres += "/" + more;
  const std::pair<const char*, const std::string*> plain[] = {
      {"TIT2", &texts.Title}, {"TPE1", &artists}, {"TALB", &texts.Album}, {"TCON", &genres}};
  for (const auto& [id, text] : plain)
    if (!text->empty()) AddText(frames, id, *text);
  AddDate(frames, texts.Year);
  if (!texts.Comment.empty()) AddComment(frames, "COMM", "", texts.Comment);
  AddFurtherTags(frames, texts);
  // Descriptions made unique by a number where pictures share one.
  std::set<std::string> descriptions;
  std::vector<const TTagPicture*> pictures = {&texts.Picture};
  for (const TTagPicture& picture : texts.MorePictures) pictures.push_back(&picture);
  for (const TTagPicture* picture : pictures) {
    if (!PictureWritable(*picture)) continue;
    const std::string base = ValidUtf8(picture->Description.substr(0, 1000));
    std::string description = base;
    for (int n = 2; !descriptions.insert(description).second; ++n) description = base + " (" + std::to_string(n) + ")";
    AddPicture(frames, *picture, description);
  }
  // The size field holds 28 bits; the bounds on pictures and further tags keep
  // every tag far below that.
  if (frames.empty() || frames.size() > 0x0FFFFFFF) return {};
  const uint32_t n = uint32_t(frames.size());
  std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0, uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F),
                              uint8_t(n >> 7 & 0x7F), uint8_t(n & 0x7F)};
  tag.insert(tag.end(), frames.begin(), frames.end());
  return tag;
}
