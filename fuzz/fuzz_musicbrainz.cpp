// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry point: a MusicBrainz discid answer (JSON, from the server or
// one that merely claims to be it) and every part of a release the lookup takes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cd/MusicBrainz.h"
#include "fuzz/FuzzTouch.h"
#include "tags/TagFields.h"
#include "tags/TagText.h"

namespace {
// What the lookup hands on is bounded UTF-8 without controls; ids are whole or absent.
void Check(const std::string& text, size_t max = kTagFieldMax) {
  if (text.size() > max || ValidUtf8Prefix(text) != text.size()) std::abort();
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) std::abort();
  Use(text);
}
void CheckId(const std::string& id) {
  if (!id.empty() && id.size() != 36) std::abort();
  Check(id);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string json(reinterpret_cast<const char*>(data), size);
  try {
    for (const TMusicBrainzRelease& r : MusicBrainzReleases(json, "zKgyCVSZDm0oELY8wAaNp3MdBBY-", 3)) {
      Check(MusicBrainzReleaseTitle(r), 4 * kTagFieldMax);
      for (const std::string& s : {r.Title, r.Artist, r.Date, r.Country, r.Barcode, r.Year, r.FirstYear, r.Formats})
        Check(s);
      for (const std::string& id : {r.Id, r.ReleaseGroupId}) CheckId(id);
      for (const std::string& id : r.ArtistIds) CheckId(id);
      if (r.DiscNumber < 1 || r.DiscNumber > 999 || r.DiscTotal > 999 || r.TrackTotal < 0 || r.TrackTotal > 999)
        std::abort();
      for (const TMusicBrainzTrack& t : r.Tracks) {
        if (t.Position < 1 || t.Position > 99) std::abort();
        Check(t.Title);
        Check(t.Artist);
        CheckId(t.RecordingId);
        for (const std::string& id : t.ArtistIds) CheckId(id);
      }
    }
  } catch (const ECDDBError&) {  // no JSON object: the lookup reports it
  }
  return 0;
}
