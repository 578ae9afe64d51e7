// SPDX-License-Identifier: GPL-3.0-or-later
// The first logical stream of an Ogg file: its first packets joined across
// pages, and the granule position of its last page. Shared by the readers of
// Opus and FLAC in Ogg.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tags/PieceSource.h"

class TOggStream {
public:
  // Walks the pages from `start` until `packets` packets are whole, the stream's
  // pages end, or a bound is reached; a packet cut short keeps what was found.
  TOggStream(TByteSource& source, int64_t start, int packets);
  int PacketCount() const { return int(Packets.size()); }
  // The joined bytes of packet i (0-based); an empty source past the last.
  TByteSource& Packet(int i);
  uint32_t Serial() const { return FSerial; }
  // Granule position of the last page of this stream that starts within the
  // file's last `span` bytes (by default the largest page); -1 when there is none.
  int64_t LastGranule(int64_t span = 0) const;

private:
  TByteSource& Source;
  uint32_t FSerial = 0;
  std::vector<std::unique_ptr<TPieceSource>> Packets;
  TPieceSource None;
};
