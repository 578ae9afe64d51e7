// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry point: a CUETools database answer as a server sends it,
// every entry parsed and a disc and each of its tracks judged against it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cd/CTDB.h"
#include "fuzz/FuzzTouch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string xml(reinterpret_cast<const char*>(data), size);
  std::vector<TCTDBEntry> entries;
  if (!ParseCTDB(xml, entries)) return 0;
  if (entries.size() > kMaxCTDBEntries) __builtin_trap();
  for (const TCTDBEntry& e : entries) {
    if (e.TrackCrcs.size() > 99 || e.Confidence < 0) __builtin_trap();
    Use(CTDBDiscVerdict(entries, e.Crc).Text());
    for (size_t t = 0; t <= e.TrackCrcs.size(); ++t)
      Use(CTDBTrackVerdict(entries, t, e.TrackCrcs.size(), t < e.TrackCrcs.size() ? e.TrackCrcs[t] : 0).Text());
  }
  return 0;
}
