// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/FLACfile.h"

#include <cmath>
#include <cstring>

#include "tags/ByteSource.h"
#include "tags/ID3v2.h"
#include "tags/OggStream.h"
#include "tags/PieceSource.h"
#include "tags/TagExtras.h"
#include "tags/VorbisComment.h"
#include "tags/VorbisFields.h"

// Native: [ID3v2 tag] "fLaC" | metadata blocks | frames. Block header (4 bytes,
// big-endian): last-block flag (1 bit) | type (7 bits) | length (24 bits).
// Type 0 STREAMINFO (34 bytes, first): min/max block size (16+16) | min/max frame
// size (24+24) | sample rate (20 bits) | channels - 1 (3) | bits - 1 (5)
// | samples per channel (36) | MD5 (128). Type 4: Vorbis comment, little-endian.
// Type 6: a picture (see ReadFlacPicture).
// In Ogg, packet 0: 0x7F "FLAC" | version (2) | header packet count (2, BE)
//   | "fLaC" | STREAMINFO block with its header; every further header packet is
//   one metadata block. The granule position counts samples per channel.

namespace {
constexpr size_t kStreamInfo = 34;
constexpr int kMaxBlocks = 1024;
constexpr int kMaxOggHeaders = 32;
}  // namespace

int AverageKbps(int64_t bytes, double seconds) {
  if (bytes <= 0 || !(seconds > 0)) return 0;
  return int(std::lround(double(bytes) * 8 / seconds / 1000));
}

bool TFLACfile::LoadFromFile(const std::string& path) {
  TFileSource file;
  *this = TFLACfile();
  return file.Open(path) && Load(file);
}

void TFLACfile::ReadStreamInfo(const uint8_t* p) {
  FSampleRate = uint32_t(p[10]) << 12 | uint32_t(p[11]) << 4 | p[12] >> 4;
  FChannels = uint8_t(((p[12] >> 1) & 7) + 1);
  FBitsPerSample = uint8_t(((p[12] & 1) << 4 | p[13] >> 4) + 1);
  FSampleCount = uint64_t(p[13] & 0x0F) << 32 | GetU32BE(p + 14);
  FValid = FSampleRate > 0;
}

void TFLACfile::TakeComments(TSequentialBytes& body) {
  TVorbisFields c = ReadVorbisFields(body);
  FHasTag = c.Found;
  TTagPicture picture = std::move(FTags.Picture);  // of PICTURE blocks before the comments
  FTags = std::move(c.Fields);
  OfferPicture(FTags.Picture, std::move(picture));
  FVendor = c.Vendor;
}

void TFLACfile::TakePicture(TByteSource& block) {
  TTagPicture picture;
  if (ReadFlacPicture(block, picture)) OfferPicture(FTags.Picture, std::move(picture));
}

bool TFLACfile::Load(TByteSource& source) {
  *this = TFLACfile();
  FFileSize = source.Size();
  uint8_t head[51];
  const int64_t lead = LeadingID3v2Size(source);
  if (!source.ReadExact(lead, head, 4)) return false;

  if (std::memcmp(head, "OggS", 4) == 0) {
    TOggStream ogg(source, lead, kMaxOggHeaders + 1);
    TByteSource& first = ogg.Packet(0);
    if (!first.ReadExact(0, head, sizeof head) || std::memcmp(head, "\x7F" "FLAC", 5) != 0 ||
        std::memcmp(head + 9, "fLaC", 4) != 0 || (head[13] & 0x7F) != 0)
      return false;
    FInOgg = true;
    ReadStreamInfo(head + 17);
    for (int i = 1; i < ogg.PacketCount(); ++i) {
      TByteSource& packet = ogg.Packet(i);
      uint8_t block[4];
      if (!packet.ReadExact(0, block, 4)) break;
      if ((block[0] & 0x7F) == 4 && !FHasTag) {
        TRangeBytes body(packet, 4, packet.Size());
        TakeComments(body);
      } else if ((block[0] & 0x7F) == 6) {
        TPieceSource body(packet, 4, packet.Size() - 4);
        TakePicture(body);
      }
      if (block[0] & 0x80) break;  // the last metadata block
    }
    const int64_t granule = ogg.LastGranule();
    if (granule > 0) FSampleCount = uint64_t(granule);
    return FValid;
  }

  if (std::memcmp(head, "fLaC", 4) != 0) return false;
  int64_t pos = lead + 4;
  for (int i = 0; i < kMaxBlocks; ++i) {
    uint8_t block[4];
    if (!source.ReadExact(pos, block, 4)) break;
    const int type = block[0] & 0x7F;
    const int64_t length = int64_t(block[1]) << 16 | int64_t(block[2]) << 8 | block[3];
    pos += 4;
    if (length > FFileSize - pos) break;
    if (i == 0) {
      uint8_t info[kStreamInfo];
      if (type != 0 || length < int64_t(kStreamInfo) || !source.ReadExact(pos, info, kStreamInfo)) return false;
      ReadStreamInfo(info);
    } else if (type == 4 && !FHasTag) {
      TRangeBytes body(source, pos, pos + length);
      TakeComments(body);
    } else if (type == 6) {
      TPieceSource body(source, pos, length);
      TakePicture(body);
    }
    pos += length;
    if (block[0] & 0x80) break;
  }
  return FValid;
}

double TFLACfile::Duration() const {
  return FValid && FSampleRate ? double(FSampleCount) / FSampleRate : 0;
}

int TFLACfile::BitRate() const { return AverageKbps(FFileSize, Duration()); }
