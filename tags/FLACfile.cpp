// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/FLACfile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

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
// A stream whose information block counts no samples (written to a pipe) is
// timed by its last frame, looked for in this much of the file's end at least.
constexpr int64_t kFrameTail = int64_t(1) << 20;

uint8_t Crc8(const uint8_t* p, size_t n) {
  uint8_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = uint8_t(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

// Frame header, big-endian bits: sync 0xFFF8 (last bit: variable block sizes)
//   | block size code (4) | rate code (4) | channels (4) | sample size (3) | 0
//   | frame number (fixed) or first sample (variable), UTF-8 coded
//   | block size - 1 (8 or 16 bits, codes 6 and 7) | rate (8 or 16, codes 12-14) | CRC-8.
// Samples per channel up to the end of the frame whose header starts at p;
// 0 when the bytes are no frame header.
uint64_t SamplesAfterFrame(const uint8_t* p, size_t n, uint32_t fixedBlock) {
  if (n < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return 0;
  const int sizeCode = p[2] >> 4, rateCode = p[2] & 15, bitsCode = (p[3] >> 1) & 7;
  if (sizeCode == 0 || rateCode == 15 || (p[3] >> 4) > 10 || bitsCode == 3 || (p[3] & 1)) return 0;
  uint64_t number = p[4];
  int more = 0;
  for (uint8_t lead = 0x80; more < 7 && (p[4] & lead); lead >>= 1) ++more;
  if (more == 1 || more == 7) return 0;  // a continuation byte, or 0xFF
  if (more > 1) {
    number &= 0x7F >> more;
    --more;
  }
  size_t i = 5;
  for (int k = 0; k < more; ++k, ++i) {
    if (i >= n || (p[i] & 0xC0) != 0x80) return 0;
    number = number << 6 | (p[i] & 0x3F);
  }
  uint32_t block = 0;
  if (sizeCode == 1) block = 192;
  else if (sizeCode <= 5) block = 576u << (sizeCode - 2);
  else if (sizeCode >= 8) block = 256u << (sizeCode - 8);
  else if (sizeCode == 6 && i < n) block = p[i++] + 1u;
  else if (sizeCode == 7 && i + 1 < n) block = (uint32_t(p[i]) << 8 | p[i + 1]) + 1, i += 2;
  i += rateCode == 12 ? 1 : rateCode == 13 || rateCode == 14 ? 2 : 0;
  if (block == 0 || i >= n || Crc8(p, i) != p[i]) return 0;
  if (p[1] & 1) return number + block;
  return fixedBlock ? number * fixedBlock + block : 0;
}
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
  FBlockSize = uint32_t(p[2]) << 8 | p[3];
  FMaxFrame = uint32_t(p[7]) << 16 | uint32_t(p[8]) << 8 | p[9];
  FValid = FSampleRate > 0;
}

void TFLACfile::TakeComments(TSequentialBytes& body) {
  TVorbisFields c = ReadVorbisFields(body, FPictures);
  FHasTag = c.Found;
  TTagFields blocks = std::move(FTags);  // the pictures of PICTURE blocks before the comments
  FTags = std::move(c.Fields);
  FTags.PicturesRefused += blocks.PicturesRefused;
  OfferPicture(FTags, std::move(blocks.Picture));
  for (TTagPicture& picture : blocks.MorePictures) OfferPicture(FTags, std::move(picture));
  FVendor = c.Vendor;
}

void TFLACfile::TakePicture(TByteSource& block) {
  TTagPicture picture;
  if (ReadFlacPicture(block, picture, FPictures)) OfferPicture(FTags, std::move(picture));
}

bool TFLACfile::Load(TByteSource& source, TPictureBytes pictures) {
  *this = TFLACfile();
  FPictures = pictures;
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
  if (FValid && FSampleCount == 0) FSampleCount = CountFromLastFrame(source, pos);
  return FValid;
}

uint64_t TFLACfile::CountFromLastFrame(TByteSource& source, int64_t audio) const {
  const int64_t span = std::max<int64_t>(kFrameTail, 2 * int64_t(FMaxFrame));
  const int64_t from = std::max<int64_t>(audio, FFileSize - span);
  if (from >= FFileSize) return 0;
  std::vector<uint8_t> tail(size_t(FFileSize - from));
  tail.resize(source.ReadAt(from, tail.data(), tail.size()));
  // The header nearest the end whose CRC holds; the stream's first frame
  // counts from 0, so any header of it gives a number.
  for (size_t i = tail.size() >= 6 ? tail.size() - 6 : 0; i-- > 0;)
    if (tail[i] == 0xFF)
      if (const uint64_t samples = SamplesAfterFrame(&tail[i], std::min<size_t>(tail.size() - i, 16), FBlockSize))
        return samples;
  return 0;
}

double TFLACfile::Duration() const {
  return FValid && FSampleRate ? double(FSampleCount) / FSampleRate : 0;
}

int TFLACfile::BitRate() const { return AverageKbps(FFileSize, Duration()); }
