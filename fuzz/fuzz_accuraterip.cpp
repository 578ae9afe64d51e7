// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry point: an AccurateRip database file as a server answers it,
// every entry parsed and every track of a disc judged against it, also at
// other offsets.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
  // The search at other offsets on a track long enough for sector 450, made
  // of the file's own bytes, with itself on either side: for one input in
  // eight, as it takes a thousand times a parse.
  if (!entries.empty() && size % 8 == 0) {
    const TAccurateRipEntry& e = entries.front();
    TAccurateRipIds ids;
    ids.AudioTracks = int(e.Checksum.size());
    ids.Id1 = e.Id1;
    ids.Id2 = e.Id2;
    ids.CDDBId = e.CDDBId;
    std::vector<uint8_t> pcm(size_t(460) * 2352);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = data[i % size];
    const TPcmFormat cd{44100, 2, 0, TSampleFormat::S16};
    TAccurateRipTap track(pcm.size() / 4, size % 2 == 0, size % 3 == 0);
    track.Take(cd, pcm.data(), uint32_t(pcm.size()));
    for (int slot = 0; slot < ids.AudioTracks && slot < 2; ++slot) {
      TAccurateRipVerdict verdict = AccurateRipVerdict(entries, ids, slot, track.V1(), track.V2());
      if (verdict.State == TAccurateRipState::Accurate) verdict.State = TAccurateRipState::NotAccurate;
      AccurateRipOffsetSearch(entries, ids, slot, track, &track, slot ? &track : nullptr, verdict);
      Use(verdict.Text());
    }
  }
  return 0;
}
