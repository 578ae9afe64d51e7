// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/OggStream.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "tags/OggPage.h"

namespace {
// Header packets with pictures run over many pages; past these the walk stops.
constexpr int kMaxPages = 4096;
constexpr int64_t kMaxPacket = int64_t(64) << 20;
constexpr int64_t kMaxPage = 27 + 255 + 255 * 255;
constexpr int64_t kFirstTail = 4096;
}  // namespace

TOggStream::TOggStream(TByteSource& source, int64_t start, int packets) : Source(source), None(source) {
  int64_t pos = start;
  bool first = true;
  bool open = false;  // the last packet continues on the next page
  bool done = packets <= 0;
  for (int pages = 0; pages < kMaxPages && !done; ++pages) {
    TOggPage page;
    if (!ReadOggPageHead(source, pos, page)) break;
    const int64_t body = pos + page.BodyAt();
    pos = body + page.BodySize;
    if (first) FSerial = page.Serial;
    else if (page.Serial != FSerial) continue;  // another stream's page
    first = false;
    // A page that does not continue the open packet leaves it cut short.
    if (!(page.Flags & 1)) open = false;
    int64_t at = body;
    for (int s = 0; s < page.Segments; ++s) {
      if (!open) {
        if (int(Packets.size()) >= packets) {
          done = true;
          break;
        }
        Packets.push_back(std::make_unique<TPieceSource>(source));
      }
      TPieceSource& packet = *Packets.back();
      if (packet.Size() + page.Table[s] <= kMaxPacket) packet.Append(at, page.Table[s]);
      at += page.Table[s];
      open = page.Table[s] == 255;
    }
    if (!open && int(Packets.size()) >= packets) done = true;
  }
}

TByteSource& TOggStream::Packet(int i) {
  return i >= 0 && i < int(Packets.size()) ? *Packets[size_t(i)] : None;
}

int64_t TOggStream::LastGranule(int64_t span) const {
  // The last page starts within the largest page size of the end; it is most
  // often a few kilobytes long, so a short tail is searched first and the
  // whole span only when that holds no page of this stream. Either way the
  // page found is the last one that starts in the span.
  const int64_t size = Source.Size();
  const int64_t most = std::min(size, span > 0 ? span : kMaxPage);
  for (int64_t take = std::min(most, kFirstTail);; take = std::min(most, 4 * take)) {
    // Not cleared first: only the bytes read are looked at.
    const std::unique_ptr<uint8_t[]> tail(new uint8_t[size_t(take)]);
    const size_t got = Source.ReadAt(size - take, tail.get(), size_t(take));
    // From the end back, from one 'O' to the one before it.
    for (size_t i = got >= kOggHeader ? got - kOggHeader + 1 : 0; i > 0;) {
      const void* o = memrchr(tail.get(), 'O', i);
      if (!o) break;
      i = size_t(static_cast<const uint8_t*>(o) - tail.get());
      const uint8_t* p = tail.get() + i;
      if (std::memcmp(p, "OggS", 4) != 0 || p[4] != 0 || GetU32LE(p + 14) != FSerial) continue;
      const int64_t granule = int64_t(uint64_t(GetU32LE(p + 6)) | uint64_t(GetU32LE(p + 10)) << 32);
      if (granule >= 0) return granule;  // -1: no packet ends on this page
    }
    if (take >= most) return -1;
  }
}
