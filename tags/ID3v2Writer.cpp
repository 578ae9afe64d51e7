// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/ID3v2Writer.h"

#include "tags/TagText.h"

// Tag header: "ID3", version 3.0, flags 0, size of the frames in 4 bytes of 7 bits.
// Frame: id (4), size (4, big-endian), flags (2), content; a text content is its
// encoding byte (0 ISO-8859-1, 1 UTF-16 with a byte-order mark) and the text.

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
}  // namespace

std::vector<uint8_t> BuildID3v2Tag(const TID3v2Texts& texts) {
  std::vector<uint8_t> frames;
  const std::pair<const char*, const std::string*> plain[] = {
      {"TIT2", &texts.Title}, {"TPE1", &texts.Artist}, {"TALB", &texts.Album},
      {"TYER", &texts.Year},  {"TCON", &texts.Genre}};
  for (const auto& [id, text] : plain) {
    if (text->empty()) continue;
    const std::u16string units = Utf8ToUtf16(*text);
    const bool unicode = !FitsLatin1(units);
    AddFrame(frames, id, std::string(1, char(unicode)) + Encoded(units, unicode, false));
  }
  if (!texts.Comment.empty()) {
    const std::u16string units = Utf8ToUtf16(texts.Comment);
    const bool unicode = !FitsLatin1(units);
    AddFrame(frames, "COMM",
             std::string(1, char(unicode)) + "eng" + Encoded(u"", unicode, true) + Encoded(units, unicode, false));
  }
  if (frames.empty()) return frames;
  const uint32_t n = uint32_t(frames.size());
  std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0, uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F),
                              uint8_t(n >> 7 & 0x7F), uint8_t(n & 0x7F)};
  tag.insert(tag.end(), frames.begin(), frames.end());
  return tag;
}
