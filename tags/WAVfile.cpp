// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/WAVfile.h"

#include <algorithm>
#include <cstring>

#include "tags/ByteSource.h"
#include "tags/ID3v2.h"
#include "tags/PieceSource.h"

// Little-endian, identifiers compared byte for byte:
//   0 "RIFF" | 4 RIFF size | 8 "WAVE" | chunks: id (4) | size (4) | body, padded
//   to an even length, in any order. Canonically "fmt " at 12 and "data" at 36.
//   fmt: format tag (2) | channels (2) | sample rate (4) | bytes/s (4)
//        | block align (2) | bits per sample (2) [| extension]
//   data: the samples. "id3 " (or "ID3 "): an ID3v2 tag. LIST: texts, skipped.
// Writers that stream (to a pipe) leave the RIFF and data sizes at 0xFFFFFFFF
// (or 0): the data then runs to the end of the file.

namespace {
constexpr int kMaxChunks = 10000;
// Rates beyond this are damage, not audio.
constexpr uint32_t kMaxSampleRate = 768000;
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
  uint8_t h[12];
  if (!source.ReadExact(0, h, 12) || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0)
    return false;
  const uint32_t riff = GetU32LE(h + 4);
  const bool streamed = riff == 0 || riff == 0xFFFFFFFF;
  // A streamed file carries 0xFFFFFFFF, or the size it expected to reach.
  const int64_t riffEnd = std::min<int64_t>(streamed ? fileSize : int64_t(riff) + 8, fileSize);
  bool format = false, data = false;
  int64_t pos = 12;
  for (int i = 0; i < kMaxChunks && fileSize - pos >= 8; ++i) {
    uint8_t c[24];
    const size_t got = source.ReadAt(pos, c, 8);
    if (got < 8) break;
    const int64_t size = GetU32LE(c + 4), body = pos + 8;
    if (std::memcmp(c, "fmt ", 4) == 0 && !format) {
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
    } else if (std::memcmp(c, "data", 4) == 0 && !data) {
      data = true;
      const int64_t left = std::max<int64_t>(0, riffEnd - body);
      const bool unknown = size == 0xFFFFFFFF || (size == 0 && streamed);
      FDataSize = unknown ? left : std::min(size, std::max<int64_t>(0, fileSize - body));
    } else if ((std::memcmp(c, "id3 ", 4) == 0 || std::memcmp(c, "ID3 ", 4) == 0) && !FHasTag) {
      TPieceSource chunk(source, body, size);
      TID3v2 tag;
      if (tag.Load(chunk, pictures) && tag.HasTag()) {
        FHasTag = true;
        FTags = tag.Tags();
      }
    }
    // A data chunk of unknown size ends the walk: it runs to the end.
    if (data && (size == 0xFFFFFFFF || (size == 0 && streamed))) break;
    pos = body + size + (size & 1);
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
