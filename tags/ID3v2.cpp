#include "tags/ID3v2.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/common.h"
#include "tags/ByteSource.h"
#include "tags/TagText.h"

// Tag header at offset 0:
//   0 "ID3" | 3 major version | 4 revision | 5 flags (0x10: footer follows)
//   6 size of the frames, 4 bytes of 7 bits, most significant first
// Frame header, versions 3 and 4: id (4) | size (4, big-endian) | flags (2)
//                version 2:       id (3) | size (3, big-endian)
// A text frame's content starts with its encoding: 0 ISO-8859-1, 1 UTF-16 with
// a byte-order mark, 2 UTF-16BE, 3 UTF-8. Only 0 and 1 are taken.

namespace {
constexpr size_t kContentMax = 500;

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

std::string DecodeFrameText(const std::string& content) {
  if (content.empty()) return std::string();
  if (uint8_t(content[0]) != 1) return Latin1ToUtf8(TrimText(content));
  // UTF-16 up to the first zero unit. The byte-order mark decides the order;
  // without one the text is taken as little-endian.
  std::vector<uint16_t> units;
  bool bigEndian = content.size() >= 3 && uint8_t(content[1]) == 0xFE && uint8_t(content[2]) == 0xFF;
  for (size_t i = 1; i + 1 < content.size(); i += 2) {
    uint8_t a = uint8_t(content[i]), b = uint8_t(content[i + 1]);
    uint16_t u = bigEndian ? uint16_t(a << 8 | b) : uint16_t(b << 8 | a);
    if (u == 0) break;
    if (u == 0xFEFF) continue;  // byte-order marks, leading or repeated
    units.push_back(u);
  }
  return TrimText(Utf16ToUtf8(units.data(), units.size()));
}

// Comment and link frames: encoding, [language (3)], description with its
// terminator, then the text.
std::string SkipDescription(const std::string& content, bool withLanguage) {
  if (content.empty()) return std::string();
  const uint8_t encoding = uint8_t(content[0]);
  size_t start = std::min(content.size(), size_t(withLanguage ? 4 : 1));
  std::string rest = content.substr(start);
  if (encoding != 1) {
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
}  // namespace

void TID3v2::Clear() {
  FHasTag = false;
  FTagVersion = 0;
  FTagSize = 0;
  FTrackNumber = 0;
  for (std::string* t : {&FTitle, &FArtist, &FAlbum, &FTrackText, &FYear, &FGenre, &FComment,
                         &FComposer, &FEncodedBy, &FCopyright, &FLanguage, &FUserLink})
    t->clear();
}

bool TID3v2::LoadFromFile(const std::string& path) {
  Clear();
  TFileSource file;
  return file.Open(path) && Load(file);
}

bool TID3v2::Load(TByteSource& source) {
  Clear();
  uint8_t h[10];
  if (!source.ReadExact(0, h, sizeof h)) return false;
  if (std::memcmp(h, "ID3", 3) != 0) return true;
  FHasTag = true;
  FTagVersion = h[3];
  // The size bytes are taken whole: a tag that sets their top bits is damaged
  // and then usually comes out larger than the file, which gives 0.
  int64_t size = (int64_t(h[6]) << 21) + (int64_t(h[7]) << 14) + (int64_t(h[8]) << 7) + h[9] + 10;
  if (h[5] & 0x10) size += 10;
  FTagSize = size > source.Size() ? 0 : int32_t(size);
  if (FTagVersion >= 2 && FTagVersion <= 4 && FTagSize > 0) {
    std::string contents[kFrameRows];
    ReadFrames(source, contents);
    Derive(contents);
  }
  return true;
}

void TID3v2::ReadFrames(TByteSource& source, std::string* contents) const {
  const bool v2 = FTagVersion == 2;
  const size_t headerSize = v2 ? 6 : 10;
  // Extended headers and unsynchronisation are not interpreted: the bytes after
  // the tag header are taken as frames, and anything else ends the walk.
  int64_t pos = 10;
  while (pos < FTagSize && pos < source.Size()) {
    uint8_t h[10];
    if (!source.ReadExact(pos, h, headerSize)) break;
    if (h[0] < 'A' || h[0] > 'Z') break;  // padding
    int64_t content = pos + int64_t(headerSize);
    uint32_t size;
    if (v2) {
      size = uint32_t(h[3]) << 16 | uint32_t(h[4]) << 8 | h[5];
    } else if (FTagVersion == 4 && !((h[4] | h[5] | h[6] | h[7]) & 0x80)) {
      // Version 4 stores frame sizes in 7-bit bytes; a writer that set a top bit
      // wrote a plain number, which is how it is then read.
      size = uint32_t(h[4]) << 21 | uint32_t(h[5]) << 14 | uint32_t(h[6]) << 7 | h[7];
    } else {
      size = GetU32BE(h + 4);
    }
    std::string buf(kContentMax, '\0');
    size_t want = std::min<size_t>(size, kContentMax);
    if (source.ReadAt(content, &buf[0], want) < want) break;
    // Compressed frames (flag 0x80 of the second flag byte in version 3) are skipped.
    const bool skipped = !v2 && (h[9] & 0x80);
    const uint8_t encoding = uint8_t(buf[0]);
    if (!skipped && encoding <= 1)
      for (int row = 0; row < kFrameRows; ++row) {
        const char* id = v2 ? kFrameTable[row].id2 : kFrameTable[row].id34;
        if (std::memcmp(h, id, v2 ? 3 : 4) == 0) contents[row] = buf;
      }
    pos = content + int64_t(size);
  }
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
