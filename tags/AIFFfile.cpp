// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/AIFFfile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tags/ByteSource.h"
#include "tags/FLACfile.h"
#include "tags/ID3v2.h"
#include "tags/PieceSource.h"

// Big-endian: "FORM" | size (4) | "AIFF" or "AIFC" | chunks: id (4) | size (4)
// | body, padded to an even length.
//   COMM: channels (2) | sample frames (4) | bits per sample (2) | sample rate
//         (80-bit extended) [| AIFC: compression type (4) | name]
//   NAME, AUTH, ANNO, "(c) ": text, one value each
//   "ID3 " (also "id3 "): an ID3v2 tag

namespace {
constexpr int kMaxChunks = 10000;
constexpr size_t kTextMax = 1024;
}  // namespace

uint32_t ExtendedToUInt(const uint8_t* p) {
  if (p[0] & 0x80) return 0;
  const int exponent = (p[0] & 0x7F) << 8 | p[1];
  const uint64_t mantissa = uint64_t(GetU32BE(p + 2)) << 32 | GetU32BE(p + 6);
  if (exponent == 0x7FFF || mantissa == 0) return 0;
  const double value = std::ldexp(double(mantissa), exponent - 16383 - 63);
  return value >= 1 && value < 4294967296.0 ? uint32_t(std::lround(value)) : 0;
}

bool TAIFFfile::LoadFromFile(const std::string& path) {
  TFileSource file;
  *this = TAIFFfile();
  return file.Open(path) && Load(file);
}

bool TAIFFfile::Load(TByteSource& source, TPictureBytes pictures) {
  *this = TAIFFfile();
  FFileSize = source.Size();
  uint8_t h[12];
  if (!source.ReadExact(0, h, 12) || std::memcmp(h, "FORM", 4) != 0 ||
      (std::memcmp(h + 8, "AIFF", 4) != 0 && std::memcmp(h + 8, "AIFC", 4) != 0))
    return false;
  // A FORM size beyond the file (a stream cut short) reads up to the file's end.
  const int64_t end = std::min<int64_t>(FFileSize, 8 + int64_t(GetU32BE(h + 4)));
  TTagFields text, id3;
  int64_t pos = 12;
  for (int i = 0; i < kMaxChunks && end - pos >= 8; ++i) {
    uint8_t c[8];
    if (!source.ReadExact(pos, c, 8)) break;
    const int64_t size = GetU32BE(c + 4);
    const int64_t body = pos + 8;
    const int64_t length = std::min(size, end - body);  // the last chunk may be cut short
    pos = body + size + (size & 1);
    const char* id = reinterpret_cast<const char*>(c);
    if (std::memcmp(id, "COMM", 4) == 0) {
      uint8_t comm[18];
      if (length < 18 || !source.ReadExact(body, comm, 18)) continue;
      FChannels = uint16_t(comm[0] << 8 | comm[1]);
      FFrames = GetU32BE(comm + 2);
      FBitsPerSample = uint16_t(comm[6] << 8 | comm[7]);
      FSampleRate = ExtendedToUInt(comm + 8);
      FValid = FChannels > 0 && FSampleRate > 0;
    } else if (std::memcmp(id, "ID3 ", 4) == 0 || std::memcmp(id, "id3 ", 4) == 0) {
      TPieceSource chunk(source, body, length);
      TID3v2 tag;
      if (tag.Load(chunk, pictures) && tag.HasTag() && id3.Empty() && id3.Extras.empty() && id3.Picture.Empty())
        id3 = tag.Tags();
    } else {
      std::string* slot = std::memcmp(id, "NAME", 4) == 0   ? &text.Title
                          : std::memcmp(id, "AUTH", 4) == 0 ? &text.Artist
                          : std::memcmp(id, "ANNO", 4) == 0 ? &text.Comment
                                                            : nullptr;
      if (!slot || !slot->empty() || length <= 0) continue;
      std::string value(size_t(std::min<int64_t>(length, kTextMax)), '\0');
      value.resize(source.ReadAt(body, &value[0], value.size()));
      *slot = TagFieldTextOrLatin1(value);
    }
  }
  // The ID3 tag holds more and in Unicode; the text chunks fill what it lacks.
  FTags = std::move(id3);
  for (auto [mine, other] : {std::pair{&FTags.Title, &text.Title}, {&FTags.Artist, &text.Artist},
                             {&FTags.Comment, &text.Comment}})
    if (mine->empty()) *mine = *other;
  return FValid;
}

double TAIFFfile::Duration() const { return FValid ? double(FFrames) / FSampleRate : 0; }

int TAIFFfile::BitRate() const { return AverageKbps(FFileSize, Duration()); }
