// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry point: an AccurateRip database file as a server answers it,
// every entry parsed and every track of a disc judged against it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cd/AccurateRip.h"
#include "fuzz/FuzzTouch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  const std::vector<TAccurateRipEntry> entries = ParseAccurateRip(file);
  for (const TAccurateRipEntry& e : entries) {
    if (e.Checksum.size() != e.Confidence.size()) __builtin_trap();
    // The disc of each entry, each of its tracks judged with its own checksum and another.
    TAccurateRipIds ids;
    ids.AudioTracks = int(e.Checksum.size());
    ids.Id1 = e.Id1;
    ids.Id2 = e.Id2;
    ids.CDDBId = e.CDDBId;
    for (int t = -1; t <= ids.AudioTracks; ++t) {
      const uint32_t sum = t >= 0 && t < ids.AudioTracks ? e.Checksum[size_t(t)] : 0;
      Use(AccurateRipVerdict(entries, ids, t, sum, ~sum).Text());
    }
  }
  return 0;
}
