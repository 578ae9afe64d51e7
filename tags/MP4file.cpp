// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/MP4file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tags/ByteSource.h"
#include "tags/FLACfile.h"
#include "tags/ID3v1.h"
#include "tags/TagExtras.h"
#include "tags/TagNames.h"
#include "tags/TagText.h"

// Atom: size (4, BE, counting its 8 header bytes) | type (4) | body. Size 1: a
// 64-bit size follows the type; size 0: the atom runs to the end of its parent.
// Walked: moov > trak > mdia > minf > stbl > stsd, and moov > udta > meta > ilst.
//   mvhd: version (1) flags (3) | times (4+4, or 8+8 in version 1) | time scale (4)
//   tkhd: version flags | times | track id (4) | reserved (4) | duration (4 or 8),
//         in the movie's time scale
//   mdhd: version flags | times | time scale (4) | duration (4 or 8)
//   hdlr: version flags | predefined (4) | handler type (4): "soun" for sound
//   stsd: version flags | entry count (4) | entries: size (4) | format (4)
//         | reserved (6) | data ref (2) | version (2) | reserved (6)
//         | channels (2) | sample size (2) | reserved (4) | sample rate (16.16)
//         version 1 adds 16 bytes, version 2 (QuickTime) 36, then child atoms:
//         esds for mp4a (in QuickTime files inside a wave atom)
//   esds: version flags | ES descriptor (tag 3) holding a decoder config
//         descriptor (tag 4) holding the AudioSpecificConfig (tag 5)
//   meta: a full atom (version flags) before its children in MP4; QuickTime
//         files leave those 4 bytes out.
//   ilst item (type "\xA9nam", "gnre", ...) > data: type (4; 1 UTF-8, 2 UTF-16BE,
//         0 binary) | locale (4) | value.

namespace {
constexpr int kMaxDepth = 10;
constexpr int kMaxAtoms = 100000;  // per walk, over all levels

bool Is(const char* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// Bytes of an esds atom that are looked at: its descriptors up to the
// AudioSpecificConfig, a URL of at most 255 bytes among them.
constexpr size_t kEsdsMax = 512;

// The channel count of an esds atom's body (`n` bytes): the AudioSpecificConfig's
// channel configuration, 1 to 6 channels or 7 for eight; 0 when it gives none
// (configuration 0: a program config element counts them) or the atom is not
// AAC. Descriptor: tag (1) | length (1 to 4 bytes, 7 bits each, high bit:
// more follow) | body. ES descriptor body: id (2) | flags (1) | 2 bytes with
// flag 0x80, a URL (length byte, text) with 0x40, 2 bytes with 0x20 | its
// descriptors. Decoder config body: object type (1; 0x40 MPEG-4 audio, 0x66 to
// 0x68 MPEG-2 AAC) | stream type, buffer size, bit rates (12) | descriptors.
// AudioSpecificConfig, bits: object type (5; 31: 6 more give 32 + n) |
// frequency index (4; 15: a 24-bit frequency follows) | channel configuration (4).
int AacChannels(const uint8_t* p, size_t n) {
  size_t at = 4;  // version and flags
  // The descriptor with `tag` at `at`; its body starts at `at` after the call.
  const auto descriptor = [&](uint8_t tag, size_t& length) {
    if (at >= n || p[at++] != tag) return false;
    length = 0;
    for (int i = 0; i < 4; ++i) {
      if (at >= n) return false;
      const uint8_t b = p[at++];
      length = length << 7 | (b & 0x7F);
      if (!(b & 0x80)) return length <= n - at;
    }
    return false;
  };
  size_t length;
  if (!descriptor(3, length) || length < 3) return 0;
  const uint8_t flags = p[at + 2];
  at += 3;
  if (flags & 0x80) at += 2;
  if (flags & 0x40) at += at < n ? 1 + size_t(p[at]) : 0;
  if (flags & 0x20) at += 2;
  if (!descriptor(4, length) || length < 13) return 0;
  const uint8_t object = p[at];
  if (object != 0x40 && (object < 0x66 || object > 0x68)) return 0;
  at += 13;
  if (!descriptor(5, length) || length < 2) return 0;
  uint64_t bits = 0;  // the config's first bytes, big-endian, from bit 63 down
  for (size_t i = 0; i < std::min<size_t>(length, 8); ++i) bits |= uint64_t(p[at + i]) << (56 - 8 * i);
  int used = 0;
  const auto take = [&](int count) {
    const uint32_t v = uint32_t(bits << used >> (64 - count));
    used += count;
    return v;
  };
  uint32_t type = take(5);
  if (type == 31) type = 32 + take(6);
  if (take(4) == 15) take(24);
  if (size_t(used + 4) > 8 * std::min<size_t>(length, 8)) return 0;
  const uint32_t configuration = take(4);
  if (configuration == 0 || configuration > 7) return 0;
  // Parametric stereo (type 29) makes two channels of its one.
  if (type == 29) return 2;
  return configuration == 7 ? 8 : int(configuration);
}
}  // namespace

struct TMP4file::TTrack {
  bool Sound = false;
  std::string Codec;
  uint32_t EntryRate = 0, MediaScale = 0;
  uint16_t Channels = 0;
  uint64_t MediaDuration = 0, TrackDuration = 0;
};

bool TMP4file::LoadFromFile(const std::string& path) {
  TFileSource file;
  *this = TMP4file();
  return file.Open(path) && Load(file);
}

bool TMP4file::Load(TByteSource& source, TPictureBytes pictures) {
  *this = TMP4file();
  FFileSize = source.Size();
  uint8_t head[8];
  // Every MP4 starts with an atom: ftyp, or moov, free, mdat in older files.
  source.Expect(0, 4096);
  if (!source.ReadExact(0, head, 8)) return false;
  const char* first = reinterpret_cast<const char*>(head + 4);
  if (!Is(first, "ftyp") && !Is(first, "moov") && !Is(first, "free") && !Is(first, "mdat") &&
      !Is(first, "wide") && !Is(first, "skip"))
    return false;
  FBudget = kMaxAtoms;
  FPictures = pictures;
  Walk(source, 0, FFileSize, 0, nullptr);
  return FValid;
}

void TMP4file::Walk(TByteSource& source, int64_t pos, int64_t end, int depth, TTrack* track) {
  if (depth > kMaxDepth) return;
  while (end - pos >= 8 && FBudget-- > 0) {
    uint8_t h[16];
    // Behind a top-level atom's head may lie the movie's headers: read at once.
    if (depth == 0) source.Expect(pos, 4096);
    if (!source.ReadExact(pos, h, 8)) return;
    char type[4];
    std::memcpy(type, h + 4, 4);
    int64_t size = GetU32BE(h), header = 8;
    if (size == 1) {
      if (!source.ReadExact(pos + 8, h + 8, 8)) return;
      const uint64_t large = uint64_t(GetU32BE(h + 8)) << 32 | GetU32BE(h + 12);
      if (large > uint64_t(end - pos)) return;
      size = int64_t(large);
      header = 16;
    } else if (size == 0) {
      size = end - pos;
    }
    if (size < header || size > end - pos) return;
    const int64_t body = pos + header, bodyEnd = pos + size;
    pos = bodyEnd;

    if (Is(type, "moov") || Is(type, "mdia") || Is(type, "minf") || Is(type, "stbl") || Is(type, "udta") ||
        Is(type, "ilst")) {
      Walk(source, body, bodyEnd, depth + 1, track);
      // 3GPP files keep their texts as boxes of udta itself; an iTunes list wins.
      if (Is(type, "udta") && !track) ReadThreeGppTexts(source, body, bodyEnd);
    } else if (Is(type, "trak")) {
      TTrack t;
      Walk(source, body, bodyEnd, depth + 1, &t);
      if (!FValid && t.Sound) {
        const uint32_t rate = t.MediaScale >= 8000 && t.MediaScale <= 768000 ? t.MediaScale : t.EntryRate;
        FValid = rate > 0;
        FSampleRate = rate;
        FChannels = t.Channels;
        FCodec = t.Codec;
        if (t.TrackDuration > 0 && FMovieScale > 0) FDuration = double(t.TrackDuration) / FMovieScale;
        else if (t.MediaScale > 0) FDuration = double(t.MediaDuration) / t.MediaScale;
      }
    } else if (Is(type, "meta")) {
      uint8_t m[8];
      // A full atom unless a child atom's type stands right at its start.
      const bool full = !(source.ReadExact(body, m, 8) && std::memcmp(m + 4, "hdlr", 4) == 0);
      Walk(source, body + (full ? 4 : 0), bodyEnd, depth + 1, track);
    } else if (Is(type, "mvhd")) {
      uint8_t b[32];
      if (!source.ReadExact(body, b, 32)) continue;
      FMovieScale = GetU32BE(b + (b[0] == 1 ? 20 : 12));
    } else if (track && Is(type, "tkhd")) {
      uint8_t b[36];
      if (!source.ReadExact(body, b, 36)) continue;
      track->TrackDuration = b[0] == 1 ? uint64_t(GetU32BE(b + 28)) << 32 | GetU32BE(b + 32) : GetU32BE(b + 20);
    } else if (track && Is(type, "mdhd")) {
      uint8_t b[32];
      if (!source.ReadExact(body, b, 32)) continue;
      if (b[0] == 1) {
        track->MediaScale = GetU32BE(b + 20);
        track->MediaDuration = uint64_t(GetU32BE(b + 24)) << 32 | GetU32BE(b + 28);
      } else {
        track->MediaScale = GetU32BE(b + 12);
        track->MediaDuration = GetU32BE(b + 16);
      }
    } else if (track && Is(type, "hdlr")) {
      uint8_t b[12];
      if (source.ReadExact(body, b, 12)) track->Sound = std::memcmp(b + 8, "soun", 4) == 0;
    } else if (track && Is(type, "stsd")) {
      uint8_t b[44];
      if (!source.ReadExact(body, b, 44) || GetU32BE(b + 4) == 0) continue;
      track->Codec = std::string(reinterpret_cast<const char*>(b + 12), 4);
      track->Channels = uint16_t(b[32] << 8 | b[33]);
      track->EntryRate = GetU32BE(b + 40) >> 16;
      // Muxers often leave the entry's count at 2 for any AAC stream; the
      // stream's own configuration says how many it has.
      if (track->Codec == "mp4a") {
        const int64_t entry = body + 8, entryEnd = std::min<int64_t>(entry + GetU32BE(b + 8), bodyEnd);
        const int version = b[24] << 8 | b[25];
        const int64_t children = entry + (version == 1 ? 52 : version == 2 ? 72 : 36);
        if (const int channels = EsdsChannels(source, children, entryEnd)) track->Channels = uint16_t(channels);
      }
    } else if (depth >= 1 && !track) {
      ReadItem(source, type, body, bodyEnd);
    }
  }
}

bool TMP4file::NextAtom(TByteSource& source, int64_t& pos, int64_t end, TAtom& atom) {
  if (end - pos < 8 || FBudget-- <= 0) return false;
  uint8_t h[8];
  if (!source.ReadExact(pos, h, 8)) return false;
  const int64_t size = GetU32BE(h);
  if (size < 8 || size > end - pos) return false;
  std::memcpy(atom.Type, h + 4, 4);
  atom.Body = pos + 8;
  atom.Length = size - 8;
  pos += size;
  return true;
}

// The channel count the esds atom among the atoms [pos, end) gives (looked
// for in a wave atom too); 0 when none gives one.
int TMP4file::EsdsChannels(TByteSource& source, int64_t pos, int64_t end, int depth) {
  for (TAtom atom; NextAtom(source, pos, end, atom);) {
    if (Is(atom.Type, "esds")) {
      uint8_t body[kEsdsMax];
      const size_t n = source.ReadAt(atom.Body, body, size_t(std::min<int64_t>(atom.Length, int64_t(kEsdsMax))));
      return AacChannels(body, n);
    }
    if (Is(atom.Type, "wave") && depth == 0) return EsdsChannels(source, atom.Body, atom.Body + atom.Length, 1);
  }
  return 0;
}

namespace {
constexpr size_t kNameMax = 256;

std::string ItemText(uint32_t kind, const std::string& value) {
  if (kind == 2) {
    std::vector<uint16_t> units;
    for (size_t i = 0; i + 1 < value.size(); i += 2) units.push_back(uint16_t(uint8_t(value[i]) << 8 | uint8_t(value[i + 1])));
    return Utf16ToUtf8(units.data(), units.size());
  }
  return kind == 1 || kind == 0 ? value : std::string();
}
}  // namespace

// One ilst item: its data atoms, each a value ("----" items name themselves
// first: mean (4 bytes version and flags, then "com.apple.iTunes") and name).
//   data: size (4) | "data" | kind (4; 1 UTF-8, 2 UTF-16BE, 13 JPEG, 14 PNG,
//   21 integer, 0 binary) | locale (4) | value.
//   trkn, disk: reserved (2) | number (2) | total (2) ...
void TMP4file::ReadItem(TByteSource& source, const char* type, int64_t pos, int64_t end) {
  std::string mean, name;
  bool first = true;
  for (TAtom atom; NextAtom(source, pos, end, atom);) {
    const int64_t body = atom.Body, length = atom.Length;
    if (Is(atom.Type, "mean") || Is(atom.Type, "name")) {
      std::string text(size_t(std::clamp<int64_t>(length - 4, 0, kNameMax)), '\0');
      text.resize(source.ReadAt(body + 4, &text[0], text.size()));
      (atom.Type[0] == 'm' ? mean : name) = text;
      continue;
    }
    uint8_t h[8];
    if (!Is(atom.Type, "data") || length < 8 || !source.ReadExact(body, h, 8)) continue;
    const uint32_t kind = GetU32BE(h) & 0xFFFFFF;
    const int64_t valueLength = length - 8;
    if (Is(type, "covr")) {
      TTagPicture picture;
      if (valueLength > kTagPictureMax) {
        picture.RefusedBytes = valueLength;
      } else {
        picture.MimeType = kind == 13 ? "image/jpeg" : kind == 14 ? "image/png" : kind == 27 ? "image/bmp" : "";
        if (!TakePictureBytes(source, body + 8, valueLength, picture, FPictures)) continue;
      }
      FHasTag = true;
      OfferPicture(FTags, std::move(picture));
      continue;
    }
    std::string value(size_t(std::min<int64_t>(valueLength, int64_t(kTagExtraMax))), '\0');
    value.resize(source.ReadAt(body + 8, &value[0], value.size()));
    TakeValue(type, mean, name, kind, value, first);
    first = false;
  }
}

// 3GPP text boxes of udta (titl, perf, albm, gnre, dscp): full box (version
// and flags, 4) | pad bit and language (2) | text, UTF-8, or UTF-16 after a
// byte-order mark, up to a zero. yrrc: full box | year (2).
void TMP4file::ReadThreeGppTexts(TByteSource& source, int64_t pos, int64_t end) {
  for (TAtom atom; NextAtom(source, pos, end, atom);) {
    const int64_t body = atom.Body, length = atom.Length;
    const char* type = atom.Type;
    std::string* slot = Is(type, "titl")   ? &FTags.Title
                        : Is(type, "perf") ? &FTags.Artist
                        : Is(type, "albm") ? &FTags.Album
                        : Is(type, "gnre") ? &FTags.Genre
                        : Is(type, "dscp") ? &FTags.Comment
                        : Is(type, "yrrc") ? &FTags.Year
                                           : nullptr;
    if (!slot || !slot->empty() || length < 6) continue;
    if (Is(type, "yrrc")) {
      uint8_t y[2];
      if (source.ReadExact(body + 4, y, 2) && (y[0] | y[1])) *slot = std::to_string(y[0] << 8 | y[1]);
    } else {
      std::string text(size_t(std::min<int64_t>(length - 6, 4 * kTagFieldMax + 2)), '\0');
      text.resize(source.ReadAt(body + 6, &text[0], text.size()));
      const bool wide = text.size() >= 2 && uint8_t(text[0]) == 0xFE && uint8_t(text[1]) == 0xFF;
      *slot = TagFieldText(wide ? ItemText(2, text.substr(2)) : text);
    }
    if (!slot->empty()) FHasTag = true;
  }
}

void TMP4file::TakeValue(const char* type, const std::string& mean, const std::string& name, uint32_t kind,
                         const std::string& value, bool first) {
  std::string* slot = Is(type, "\xA9nam")   ? &FTags.Title
                      : Is(type, "\xA9" "ART") ? &FTags.Artist
                      : Is(type, "\xA9" "alb") ? &FTags.Album
                      : Is(type, "\xA9" "day") ? &FTags.Year
                      : Is(type, "\xA9" "cmt") ? &FTags.Comment
                      : Is(type, "\xA9gen") ? &FTags.Genre
                                            : nullptr;
  const auto number = [&](int at) { return value.size() >= size_t(at + 2) ? uint8_t(value[at]) << 8 | uint8_t(value[at + 1]) : 0; };
  if (slot) {
    FHasTag = true;
    const std::string text = ItemText(kind, value);
    // The first value fills the field, more of them are further tags.
    if (first) *slot = TagFieldText(text);
    else AddExtra(FTags.Extras, Is(type, "\xA9" "ART") ? "ARTIST" : Is(type, "\xA9gen") ? "GENRE" : "", text);
  } else if (Is(type, "trkn") || Is(type, "disk")) {
    FHasTag = true;
    const bool track = Is(type, "trkn");
    if (track && first) FTags.TrackNumber = uint16_t(number(2));
    else if (!track && number(2) > 0) AddExtra(FTags.Extras, "DISCNUMBER", std::to_string(number(2)));
    if (number(4) > 0) AddExtra(FTags.Extras, track ? "TRACKTOTAL" : "DISCTOTAL", std::to_string(number(4)));
  } else if (Is(type, "gnre")) {
    FHasTag = true;
    // A genre number of the ID3v1 list, counted from 1.
    const int index = number(0) - 1;
    if (index >= 0 && index < kGenreCount && FTags.Genre.empty()) FTags.Genre = GenreTable[index];
  } else if (Is(type, "----")) {
    // iTunSMPB tells the gaps of the source's encoding, which no output shares.
    const std::string further =
        mean == "com.apple.iTunes" && !SameIgnoringAsciiCase(name, "iTunSMPB") ? FieldOfMp4Freeform(name) : std::string();
    if (!further.empty()) FHasTag = true;
    AddExtra(FTags.Extras, further, ItemText(kind, value));
  } else if (Is(type, "tmpo") || Is(type, "cpil")) {
    FHasTag = true;
    const int n = value.size() == 1 ? uint8_t(value[0]) : number(0);
    AddExtra(FTags.Extras, Is(type, "tmpo") ? "BPM" : "COMPILATION", std::to_string(n));
  } else if (const char* field = FieldOfMp4Atom(type)) {
    FHasTag = true;
    AddExtra(FTags.Extras, field, ItemText(kind, value));
  }
}

int TMP4file::BitRate() const { return AverageKbps(FFileSize, FDuration); }
