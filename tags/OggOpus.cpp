// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/OggOpus.h"

#include <cstring>

#include "tags/ByteSource.h"
#include "tags/FLACfile.h"
#include "tags/ID3v2.h"
#include "tags/OggStream.h"
#include "tags/VorbisComment.h"
#include "tags/VorbisFields.h"

// Packet 0, little-endian: "OpusHead" | version (1; 0..15 readable) | channels (1)
//   | pre-skip (2) | input sample rate (4) | output gain (2) | mapping family (1).
// Packet 1: "OpusTags" | Vorbis comment (no framing bit).
// Granule positions count 48 kHz samples including the pre-skip.

bool TOggOpus::LoadFromFile(const std::string& path) {
  TFileSource file;
  *this = TOggOpus();
  return file.Open(path) && Load(file);
}

bool TOggOpus::Load(TByteSource& source, TPictureBytes pictures) {
  *this = TOggOpus();
  FFileSize = source.Size();
  TOggStream ogg(source, LeadingID3v2Size(source), 2);
  uint8_t head[19];
  if (!ogg.Packet(0).ReadExact(0, head, sizeof head) || std::memcmp(head, "OpusHead", 8) != 0 ||
      head[8] > 15 || head[9] == 0)
    return false;
  FChannels = head[9];
  FPreSkip = GetU16LE(head + 10);
  FInputSampleRate = GetU32LE(head + 12);
  FValid = true;
  TByteSource& tags = ogg.Packet(1);
  uint8_t mark[8];
  if (tags.ReadExact(0, mark, 8) && std::memcmp(mark, "OpusTags", 8) == 0) {
    TRangeBytes body(tags, 8, tags.Size());
    TVorbisFields c = ReadVorbisFields(body, pictures);
    FHasTag = c.Found;
    FTags = c.Fields;
    FVendor = c.Vendor;
  }
  FGranule = ogg.LastGranule();
  return true;
}

double TOggOpus::Duration() const {
  return FValid && FGranule > FPreSkip ? double(FGranule - FPreSkip) / kSampleRate : 0;
}

int TOggOpus::BitRate() const { return AverageKbps(FFileSize, Duration()); }
