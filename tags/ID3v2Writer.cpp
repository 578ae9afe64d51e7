// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/ID3v2Writer.h"

#include "tags/FurtherTags.h"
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

// Further tags with a text frame of their own. Joined: ID3v2.3 lets the frame
// hold several values separated by "/".
struct TFrameOf {
  const char* Name;
  const char* Frame;
  bool Joined;
};
constexpr TFrameOf kTextFrames[] = {
    {"ALBUMARTIST", "TPE2", false}, {"COMPOSER", "TCOM", true},  {"LYRICIST", "TEXT", true},
    {"CONDUCTOR", "TPE3", false},   {"REMIXER", "TPE4", false},  {"ISRC", "TSRC", false},
    {"COPYRIGHT", "TCOP", false},   {"ENCODEDBY", "TENC", false}, {"BPM", "TBPM", false},
    {"GROUPING", "TIT1", false},    {"SUBTITLE", "TIT3", false},  {"MEDIA", "TMED", false},
    {"LABEL", "TPUB", false},       {"ORIGINALARTIST", "TOPE", true},
};

// TXXX descriptions that differ from the Vorbis name: the ones MusicBrainz's
// tagger writes, which other players look for.
struct TDescriptionOf {
  const char* Name;
  const char* Description;
};
constexpr TDescriptionOf kUserTextNames[] = {
    {"MUSICBRAINZ_ALBUMID", "MusicBrainz Album Id"},
    {"MUSICBRAINZ_ARTISTID", "MusicBrainz Artist Id"},
    {"MUSICBRAINZ_ALBUMARTISTID", "MusicBrainz Album Artist Id"},
    {"MUSICBRAINZ_RELEASEGROUPID", "MusicBrainz Release Group Id"},
    {"MUSICBRAINZ_RELEASETRACKID", "MusicBrainz Release Track Id"},
    {"MUSICBRAINZ_WORKID", "MusicBrainz Work Id"},
    {"MUSICBRAINZ_DISCID", "MusicBrainz Disc Id"},
    {"MUSICBRAINZ_TRACKID", "MusicBrainz Track Id"},  // only when UFID cannot hold it
    {"MUSICBRAINZ_ALBUMSTATUS", "MusicBrainz Album Status"},
    {"MUSICBRAINZ_ALBUMTYPE", "MusicBrainz Album Type"},
    {"RELEASECOUNTRY", "MusicBrainz Album Release Country"},
};

std::string UserTextDescription(const std::string& name) {
  for (const auto& d : kUserTextNames)
    if (name == d.Name) return d.Description;
  return name;
}

const TFrameOf* TextFrameOf(const std::string& name) {
  for (const auto& f : kTextFrames)
    if (name == f.Name) return &f;
  return nullptr;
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

void AddPicture(std::vector<uint8_t>& out, const TTagPicture& picture) {
  if (!PictureWritable(picture)) return;
  const std::u16string d = Utf8ToUtf16(picture.Description.substr(0, 1024));
  const bool unicode = !FitsLatin1(d);
  std::string content(1, char(unicode));
  content += PictureMime(picture);
  content += '\0';
  content += char(picture.Type <= 20 ? picture.Type : 0);
  content += Encoded(d, unicode, true);
  content += picture.Data;
  AddFrame(out, "APIC", content);
}

// The further tags: track and disc numbers with their totals, frames of their
// own, the MusicBrainz track id, TXXX for the rest.
void AddFurtherTags(std::vector<uint8_t>& out, const TID3v2Texts& texts) {
  const TTagExtras extras = FurtherTagsToWrite(texts.Extras);
  const auto first = [&](const char* name) {
    const auto values = TagValues(extras, name);
    return values.empty() ? std::string() : values[0];
  };
  const std::string track = NumberAndTotal(texts.TrackNumber ? std::to_string(texts.TrackNumber) : "",
                                           first("TRACKTOTAL"));
  const std::string disc = NumberAndTotal(first("DISCNUMBER"), first("DISCTOTAL"));
  if (!track.empty()) AddText(out, "TRCK", track);
  if (!disc.empty()) AddText(out, "TPOS", disc);

  // Each name's first value may have gone into TRCK, TPOS, UFID or a frame of
  // its own; every other value is a TXXX.
  const bool trackTotalIn = track.find('/') != std::string::npos;
  const bool discTotalIn = !disc.empty() && disc != first("DISCNUMBER");
  std::set<std::string> seen;
  for (const auto& [name, value] : extras) {
    const bool firstOfName = seen.insert(name).second;
    if (firstOfName && ((name == "TRACKTOTAL" && trackTotalIn) || (name == "DISCNUMBER" && !disc.empty()) ||
                        (name == "DISCTOTAL" && discTotalIn)))
      continue;
    if (firstOfName && name == "MUSICBRAINZ_TRACKID" && value.size() <= kUfidMax) {
      AddFrame(out, "UFID", std::string(kMusicBrainzOwner, sizeof kMusicBrainzOwner) + value);
      continue;
    }
    if (const TFrameOf* frame = TextFrameOf(name)) {
      if (firstOfName) {
        std::string text = value;
        if (frame->Joined) {
          const auto values = TagValues(extras, name);
          for (size_t i = 1; i < values.size(); ++i) text += "/" + values[i];
        }
        AddText(out, frame->Frame, text);
        continue;
      }
      if (frame->Joined) continue;
    }
    AddUserText(out, UserTextDescription(name), value);
  }
}
}  // namespace

std::vector<uint8_t> BuildID3v2Tag(const TID3v2Texts& texts) {
  std::vector<uint8_t> frames;
  // Several lead performers share TPE1, separated by "/" (its rule in version
  // 3); the other texts hold one value.
  std::string artists = texts.Artist;
  if (!artists.empty())
    for (const std::string& more : TagValues(FurtherTagsToWrite(texts.Extras, true), "ARTIST")) artists += "/" + more;
  const std::pair<const char*, const std::string*> plain[] = {
      {"TIT2", &texts.Title}, {"TPE1", &artists}, {"TALB", &texts.Album},
      {"TYER", &texts.Year},  {"TCON", &texts.Genre}};
  for (const auto& [id, text] : plain)
    if (!text->empty()) AddText(frames, id, *text);
  if (!texts.Comment.empty()) {
    const std::u16string units = Utf8ToUtf16(texts.Comment);
    const bool unicode = !FitsLatin1(units);
    AddFrame(frames, "COMM",
             std::string(1, char(unicode)) + "eng" + Encoded(u"", unicode, true) + Encoded(units, unicode, false));
  }
  AddFurtherTags(frames, texts);
  AddPicture(frames, texts.Picture);
  // The size field holds 28 bits; the bounds on pictures and further tags keep
  // every tag far below that.
  if (frames.empty() || frames.size() > 0x0FFFFFFF) return {};
  const uint32_t n = uint32_t(frames.size());
  std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0, uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F),
                              uint8_t(n >> 7 & 0x7F), uint8_t(n & 0x7F)};
  tag.insert(tag.end(), frames.begin(), frames.end());
  return tag;
}
