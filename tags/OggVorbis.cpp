// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/OggVorbis.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tags/ByteSource.h"
#include "tags/ID3v2.h"
#include "tags/TagText.h"
#include "tags/VorbisComment.h"

// Ogg page header: see VorbisComment.cpp.
// Vorbis identification header (first page), 30 bytes:
//   0 01 "vorbis" | 7 version (4) | 11 channels | 12 sample rate (4)
//  16 maximum | 20 nominal | 24 minimum bit rate (4 each) | 28 block sizes | 29 framing
// Vorbis comment header (starts the second page, may run over the pages after
//   it): 03 "vorbis" | vendor length (4) | vendor | comment count (4)
//   | per comment: length (4), "NAME=value" in UTF-8.

namespace {
constexpr size_t kPageHeader = 282;  // 27 fixed bytes and the largest segment table
constexpr size_t kIdHeader = 30;
// Bytes of a comment that are parsed: room for a name and the longest list
// text (250 characters of 4 bytes); the rest of a longer one is stepped over.
constexpr size_t kFieldMax = 2048;
// The comments are walked one length at a time through the packet; past its
// end or this many there is nothing real to read.
constexpr uint32_t kMaxComments = 100000;
// The tail search: windows of 251 bytes stepping back by 241 from 10 bytes
// before the end, 50 of them, which together cover these last bytes.
constexpr int64_t kTailSpan = 241 * 50 + 10;

enum { fTitle, fArtist, fAlbum, fTrack, fDate, fGenre, fComment, fPerformer, fDescription, fCount };
constexpr const char* kFieldNames[fCount] = {"TITLE", "ARTIST",  "ALBUM",     "TRACKNUMBER", "DATE",
                                             "GENRE", "COMMENT", "PERFORMER", "DESCRIPTION"};

struct TComments {
  std::string Fields[fCount];
  std::string Vendor;
};

void ParseField(const std::string& text, TComments& c) {
  size_t eq = text.find('=');
  if (eq == std::string::npos) {
    if (c.Vendor.empty()) c.Vendor = text;
    return;
  }
  std::string name = UpperAscii(text.substr(0, eq));
  for (int f = 0; f < fCount; ++f)
    if (name == kFieldNames[f]) {
      // A value cut at 250 bytes inside a character keeps what precedes it.
      std::string value = TrimText(text.substr(eq + 1));
      c.Fields[f] = value.substr(0, ValidUtf8Prefix(value));
    }
}

// Low 32 bits of the granule position of the last page header that starts in
// the tail of the file; 0 when there is none. A file shorter than the tail is
// searched from its first byte.
int32_t LastGranule(TByteSource& source) {
  const int64_t size = source.Size();
  const int64_t last = size - 10;  // the last place searched
  if (last < 0) return 0;
  const int64_t first = std::max<int64_t>(0, size - kTailSpan);
  std::vector<uint8_t> tail(size_t(size - first), 0);
  tail.resize(source.ReadAt(first, tail.data(), tail.size()));
  for (int64_t p = last; p >= first; --p) {
    size_t i = size_t(p - first);
    if (i + 4 <= tail.size() && std::memcmp(&tail[i], "OggS", 4) == 0) {
      uint8_t granule[4] = {};
      if (i + 10 <= tail.size()) std::memcpy(granule, &tail[i + 6], 4);
      return int32_t(GetU32LE(granule));
    }
  }
  return 0;
}

}  // namespace

void TOggVorbis::Clear() {
  FFileSize = 0;
  FChannels = 0;
  FSampleRate = 0;
  FNominalBitRate = 0;
  FSampleCount = 0;
  FLeadingTagSize = 0;
  FTrackNumber = 0;
  for (std::string* t : {&FTitle, &FArtist, &FAlbum, &FDate, &FGenre, &FComment, &FVendor})
    t->clear();
}

bool TOggVorbis::LoadFromFile(const std::string& path) {
  Clear();
  TFileSource file;
  if (!file.Open(path)) throw EFOpenError("Cannot open file \"" + path + "\". " + file.Error());
  return Load(file);
}

bool TOggVorbis::Load(TByteSource& source) {
  Clear();
  // Reads past the end deliver what there is; the rest stays zero.
  const int64_t lead = LeadingID3v2Size(source);
  uint8_t page[kPageHeader] = {};
  source.ReadAt(lead, page, sizeof page);
  if (std::memcmp(page, "OggS", 4) != 0) return false;
  uint8_t id[kIdHeader] = {};
  const int64_t idPos = lead + 27 + page[26];
  source.ReadAt(idPos, id, sizeof id);
  if (std::memcmp(id, "\x01vorbis", 7) != 0) return false;

  const int64_t q = idPos + int64_t(kIdHeader);
  TComments c;
  TOggPacketBytes packet(source);
  uint8_t mark[7] = {};
  if (packet.Start(q) && packet.Read(mark, sizeof mark) && std::memcmp(mark, "\x03vorbis", 7) == 0)
    WalkVorbisComments(packet, kFieldMax, kMaxComments,
                       [&](uint32_t, const std::string& text) { ParseField(TrimText(text), c); });

  FSampleCount = LastGranule(source);
  FFileSize = source.Size();
  FChannels = id[11];
  FSampleRate = GetU32LE(id + 12);
  FNominalBitRate = RoundToWord(int32_t(GetU32LE(id + 20)) / 1000.0);
  FLeadingTagSize = int32_t(lead);
  FTitle = c.Fields[fTitle];
  FArtist = c.Fields[fArtist].empty() ? c.Fields[fPerformer] : c.Fields[fArtist];
  FAlbum = c.Fields[fAlbum];
  const std::string& track = c.Fields[fTrack];
  int number = 0;
  if (!TextToInt(track.substr(0, track.find('/')), number)) number = 0;
  FTrackNumber = uint8_t(number);
  FDate = c.Fields[fDate];
  FGenre = c.Fields[fGenre];
  FComment = c.Fields[fComment].empty() ? c.Fields[fDescription] : c.Fields[fComment];
  FVendor = c.Vendor;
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
  return (FChannels == 1 || FChannels == 2) && FSampleRate > 0 && Duration() > 0.1 && BitRate() > 0;
}
