// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/OggVorbis.h"

#include <algorithm>
#include <cstring>

#include "tags/ByteSource.h"
#include "tags/ID3v2.h"
#include "tags/OggStream.h"
#include "tags/TagText.h"
#include "tags/VorbisComment.h"
#include "tags/VorbisFields.h"

// Ogg pages: see OggStream.cpp. Packet 0, the identification header, 30 bytes:
//   0 01 "vorbis" | 7 version (4) | 11 channels | 12 sample rate (4)
//  16 maximum | 20 nominal | 24 minimum bit rate (4 each) | 28 block sizes | 29 framing
// Packet 1, the comment header: 03 "vorbis" | a Vorbis comment list | framing bit.
// The granule position counts samples per channel.

namespace {
constexpr size_t kIdHeader = 30;
// The last page is looked for in this tail of the file: windows of 251 bytes
// stepping back by 241 from 10 bytes before the end, 50 of them. A file whose
// last page lies further back is timed by its nominal rate.
constexpr int64_t kTailSpan = 241 * 50 + 10;
}  // namespace

void TOggVorbis::Clear() {
  FFileSize = 0;
  FChannels = 0;
  FSampleRate = 0;
  FNominalBitRate = 0;
  FSampleCount = 0;
  FLeadingTagSize = 0;
  FHasTag = false;
  FTags = TTagFields();
  FVendor.clear();
}

bool TOggVorbis::LoadFromFile(const std::string& path) {
  Clear();
  TFileSource file;
  if (!file.Open(path)) throw EFOpenError("Cannot open file \"" + path + "\". " + file.Error());
  return Load(file);
}

bool TOggVorbis::Load(TByteSource& source, TPictureBytes pictures) {
  Clear();
  const int64_t lead = LeadingID3v2Size(source);
  TOggStream ogg(source, lead, 2);
  uint8_t id[kIdHeader] = {};
  // A packet shorter than the header leaves the rest zero, as reads past the end do.
  if (ogg.Packet(0).ReadAt(0, id, sizeof id) < 7 || std::memcmp(id, "\x01vorbis", 7) != 0) return false;

  TByteSource& comments = ogg.Packet(1);
  uint8_t mark[7];
  if (comments.ReadExact(0, mark, sizeof mark) && std::memcmp(mark, "\x03vorbis", 7) == 0) {
    TRangeBytes body(comments, 7, comments.Size());
    TVorbisFields c = ReadVorbisFields(body, pictures);
    FHasTag = c.Found;
    FTags = std::move(c.Fields);
    FVendor = c.Vendor;
  }
  FSampleCount = std::max<int64_t>(0, ogg.LastGranule(kTailSpan));
  FFileSize = source.Size();
  FChannels = id[11];
  FSampleRate = GetU32LE(id + 12);
  FNominalBitRate = RoundToWord(int32_t(GetU32LE(id + 20)) / 1000.0);
  FLeadingTagSize = int32_t(lead);
  return true;
}

double TOggVorbis::Duration() const {
  if (FSampleCount > 0) return FSampleRate ? double(FSampleCount) / FSampleRate : 0;
  // No last page found: estimate from the nominal rate.
  if (FNominalBitRate > 0 && FChannels > 0)
    return double(FFileSize - FLeadingTagSize) / FNominalBitRate / FChannels / 125 * 2;
  return 0;
}

uint16_t TOggVorbis::BitRate() const {
  double d = Duration();
  return d > 0 ? RoundToWord(double(FFileSize - FLeadingTagSize) / d / 125) : 0;
}

bool TOggVorbis::IsValid() const {
  // Up to eight channels, the layouts Vorbis defines; the decoding layer mixes them.
  return FChannels >= 1 && FChannels <= 8 && FSampleRate > 0 && Duration() > 0.1 && BitRate() > 0;
}
