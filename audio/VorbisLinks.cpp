// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/VorbisLinks.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "tags/ByteSource.h"
#include "tags/OggPage.h"

extern "C" {
#include <libavcodec/vorbis_parser.h>
}

// Pages as tags/OggPage.h reads them: whole, their checksums sound.

namespace {

// The identification and setup headers are kept for the packet parser; a setup
// header past this is not one an encoder writes.
constexpr size_t kMaxSetup = size_t(4) << 20;
// Granule positions beyond this are damage, and would overflow the sums below.
constexpr int64_t kMaxGranule = int64_t(1) << 56;

// The next "OggS" after pos, or the file's size.
int64_t NextCapture(TByteSource& file, int64_t pos) {
  uint8_t buf[65536];
  for (int64_t at = pos + 1; at < file.Size(); at += int64_t(sizeof buf) - 3) {
    const size_t got = file.ReadAt(at, buf, sizeof buf);
    if (got < 4) break;
    for (size_t i = 0; i + 4 <= got; ++i)
      if (std::memcmp(buf + i, "OggS", 4) == 0) return at + int64_t(i);
    if (got < sizeof buf) break;
  }
  return file.Size();
}

// One part being walked: its headers, then what its packets make.
struct TWalk {
  uint32_t Serial = 0;
  int64_t Start = 0;
  int Headers = 0;  // header packets complete
  std::vector<uint8_t> Id, Setup, Laced;
  AVVorbisParseContext* Parser = nullptr;
  bool Audio = false;  // an audio packet was seen
  int64_t Decoded = 0;
  bool HaveFirst = false, FirstIsLast = false;
  int64_t FirstGranule = 0, FirstDecoded = 0, LastGranule = 0;
  // The packet that runs on: its size so far and its first byte.
  bool Open = false;
  size_t OpenSize = 0;
  uint8_t OpenFirst = 0;

  ~TWalk() { av_vorbis_parse_free(&Parser); }

  // The parser of this part's packets, from its headers (the comment left empty).
  bool StartParser() {
    static const uint8_t comment[] = {3, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (Id.size() < 16) return false;
    std::vector<uint8_t> extra{2};
    for (size_t n : {Id.size(), sizeof comment}) {
      for (; n >= 255; n -= 255) extra.push_back(255);
      extra.push_back(uint8_t(n));
    }
    extra.insert(extra.end(), Id.begin(), Id.end());
    extra.insert(extra.end(), comment, comment + sizeof comment);
    extra.insert(extra.end(), Setup.begin(), Setup.end());
    Parser = av_vorbis_parse_init(extra.data(), int(extra.size()));
    Laced = std::move(extra);
    return Parser != nullptr;
  }

  // A packet complete; false when the part's headers cannot be read.
  bool PacketDone() {
    Open = false;
    if (Headers < 3) {
      if (Headers == 0 && (Id.size() < 7 || std::memcmp(Id.data(), "\x01vorbis", 7) != 0)) return false;
      return ++Headers < 3 || StartParser();
    }
    // Empty packets and stray headers make no samples.
    if (OpenSize == 0 || (OpenFirst & 1)) return true;
    const int d = av_vorbis_parse_frame(Parser, &OpenFirst, 1);
    if (d < 0) return true;
    // The first audio packet only primes the decoder.
    if (Audio) Decoded += d;
    Audio = true;
    return true;
  }

  // Takes the packets of one page of this part; false when its headers cannot be read.
  bool Page(const std::vector<uint8_t>& page) {
    const uint8_t flags = page[5];
    const size_t segments = page[26];
    // A page that does not go on with the packet running loses it, and one that
    // goes on with a packet never begun loses its first piece.
    bool skip = (flags & 1) && !Open;
    if (!(flags & 1)) Open = false;
    bool completed = false;
    size_t at = kOggHeader + segments;
    for (size_t s = 0; s < segments; ++s) {
      const size_t len = page[kOggHeader + s];
      if (skip) {
        skip = len == 255;
        at += len;
        continue;
      }
      if (!Open) {
        Open = true;
        OpenSize = 0;
      }
      if (OpenSize == 0 && len > 0) OpenFirst = page[at];
      std::vector<uint8_t>* keep = Headers == 0 ? &Id : Headers == 2 ? &Setup : nullptr;
      if (keep) {
        if (keep->size() + len > kMaxSetup) return false;
        keep->insert(keep->end(), page.begin() + long(at), page.begin() + long(at + len));
      }
      OpenSize += len;
      at += len;
      if (len < 255) {
        const bool audio = Headers == 3;
        if (!PacketDone()) return false;
        completed = completed || audio;
      }
    }
    const int64_t granule = int64_t(uint64_t(GetU32LE(page.data() + 6)) | uint64_t(GetU32LE(page.data() + 10)) << 32);
    if (completed && granule >= 0 && granule <= kMaxGranule) {
      if (!HaveFirst) {
        HaveFirst = true;
        FirstGranule = granule;
        FirstDecoded = Decoded;
        FirstIsLast = (flags & 4) != 0;
      }
      LastGranule = granule;
    }
    return true;
  }

  TVorbisLink Result() const {
    TVorbisLink link;
    link.Start = Start;
    link.Headers = Laced;
    link.Rate = GetU32LE(Id.data() + 12);
    link.Decoded = Decoded;
    link.Length = Decoded;
    if (HaveFirst) {
      const int64_t start = FirstGranule - FirstDecoded;
      if (start < 0 && FirstIsLast) {
        link.Length = FirstGranule;
      } else if (start < 0) {
        link.Skip = -start;
        link.Length = LastGranule;
      } else {
        link.Length = LastGranule - start;
      }
    }
    link.Skip = std::clamp<int64_t>(link.Skip, 0, Decoded);
    link.Length = std::clamp<int64_t>(link.Length, 0, Decoded - link.Skip);
    return link;
  }
};

}  // namespace

std::vector<TVorbisLink> VorbisLinks(TByteSource& file) {
  std::vector<TVorbisLink> links;
  std::unique_ptr<TWalk> walk;
  std::vector<uint8_t> page;
  TOggPage head;
  for (int64_t pos = 0; pos < file.Size();) {
    if (!ReadOggPage(file, pos, head, page, true)) {
      pos = NextCapture(file, pos);
      continue;
    }
    const int64_t at = pos;
    pos += int64_t(page.size());
    const uint32_t serial = GetU32LE(page.data() + 14);
    const bool first = (page[5] & 2) != 0, last = (page[5] & 4) != 0;
    // A new part begins with the first page of a Vorbis stream once the last
    // part has ended; other streams' pages beside it are passed over.
    if (!walk && first && page.size() >= kOggHeader + page[26] + 7 &&
        std::memcmp(page.data() + kOggHeader + page[26], "\x01vorbis", 7) == 0) {
      walk = std::make_unique<TWalk>();
      walk->Serial = serial;
      walk->Start = at;
    }
    if (!walk || serial != walk->Serial) continue;
    if (!walk->Page(page)) return {};
    // A part that ends within its headers decodes to nothing.
    if (last) {
      if (walk->Headers == 3) links.push_back(walk->Result());
      walk.reset();
    }
  }
  if (walk && walk->Headers == 3) links.push_back(walk->Result());
  return links;
}
