// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/FurtherTags.h"

#include "tags/TagText.h"

namespace {
// Vorbis comment names of the record's own fields: the user's edits of these
// win, so a source's own copy is never written beside them. ENCODER names the
// software that made the source and ENCODERSETTINGS its settings, not the
// output's, which names its own.
const char* const kOwnFieldNames[] = {"YEAR",   "COMMENT", "DESCRIPTION", "TRACKNUMBER", "METADATA_BLOCK_PICTURE",
                                      "ENCODER", "ENCODERSETTINGS"};

bool IsOwnField(const std::string& name, bool laterValues) {
  for (const char* own : kOwnFieldNames)
    if (name == own) return true;
  return !laterValues && IsRepeatableField(name);
}

// A Vorbis comment name: 0x20..0x7D without "=".
bool IsCommentName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (c < 0x20 || c > 0x7D || c == '=') return false;
  return true;
}

void PutBE32(std::string& out, size_t v) {
  for (int shift : {24, 16, 8, 0}) out += char(uint8_t(v >> shift));
}
}  // namespace

bool IsRepeatableField(const std::string& name) {
  return name == "TITLE" || name == "ARTIST" || name == "ALBUM" || name == "DATE" || name == "GENRE";
}

TTagExtras FurtherTagsToWrite(const TTagExtras& extras, bool laterValues) {
  TTagExtras out;
  for (const auto& [rawName, value] : extras) {
    if (out.size() == kFurtherTagsMax) break;
    const std::string name = UpperAscii(rawName);
    if (!IsCommentName(name) || IsOwnField(name, laterValues) || value.empty() || value.size() > kFurtherTagValueMax)
      continue;
    out.emplace_back(name, ValidUtf8(value));
  }
  return out;
}

std::vector<std::string> TagValues(const TTagExtras& tags, const std::string& name) {
  std::vector<std::string> values;
  for (const auto& [n, v] : tags)
    if (n == name) values.push_back(v);
  return values;
}

std::string NumberAndTotal(const std::string& number, const std::string& total) {
  if (number.empty() || number == "0") return std::string();
  // A number that already carries its total ("3/12") stays as it is.
  if (total.empty() || number.find('/') != std::string::npos) return number;
  return number + "/" + total;
}

bool PictureWritable(const TTagPicture& picture) {
  return !picture.Data.empty() && picture.Data.size() <= kPictureMaxBytes;
}

// Picture structure, all numbers 32-bit big-endian: type, MIME type length and
// ASCII text, description length and UTF-8 text, width, height, colour depth,
// colours used (0 where unknown), data length and data.
std::string FlacPictureData(const TTagPicture& picture) {
  std::string out;
  if (!PictureWritable(picture)) return out;
  std::string mime;
  for (char c : picture.MimeType.substr(0, 64))
    if (c >= 0x20 && c <= 0x7E) mime += c;
  const std::string description = ValidUtf8(picture.Description.substr(0, 1024));
  PutBE32(out, picture.Type <= 20 ? picture.Type : 0);
  PutBE32(out, mime.size());
  out += mime;
  PutBE32(out, description.size());
  out += description;
  for (int i = 0; i < 4; ++i) PutBE32(out, 0);
  PutBE32(out, picture.Data.size());
  out += picture.Data;
  return out;
}

std::string FlacPictureBlocks(const TTagPictures& pictures, bool& leftOut) {
  constexpr size_t kRoom = 0xFFFFFF - 8192;
  std::string blocks;
  for (const TTagPicture& picture : pictures) {
    const std::string data = FlacPictureData(picture);
    if (data.empty()) continue;
    if (blocks.size() + 4 + data.size() > kRoom) {
      leftOut = true;
      continue;
    }
    blocks += char(6);
    PutBE32(blocks, data.size());
    blocks.erase(blocks.size() - 4, 1);  // the length takes 24 bits
    blocks += data;
  }
  return blocks;
}

std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kDigits[v >> shift & 63];
  }
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | (two ? uint32_t(uint8_t(bytes[i + 1])) << 8 : 0);
    out += kDigits[v >> 18 & 63];
    out += kDigits[v >> 12 & 63];
    out += two ? kDigits[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}
