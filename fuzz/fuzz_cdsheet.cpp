// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry point: a CUE sheet (first byte even) or a cdrdao TOC file
// (odd), in any encoding (UTF-8, UTF-16 with its mark), against files of any
// name, sized by their name; the layout it gives must describe a disc that
// fits, and its CD-Text must be bounded UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "audio/CDImage.h"
#include "tags/TagText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto lookup = [](const std::string& name, TSheetFileKind kind, TImageFile& file) {
    if (name.empty()) return false;
    file.Path = name;
    file.DataOffset = kind == TSheetFileKind::Wav ? 44 : 0;
    file.DataBytes = uint64_t(name.size()) * 2352 * 75 + uint8_t(name[0]);
    return true;
  };
  TDiscLayout disc;
  bool ok = data[0] & 1 ? ParseTocSheet(text, lookup, disc) : ParseCueSheet(text, lookup, disc);
  if (!ok) return 0;
  if (disc.Tracks.empty() || disc.Tracks.size() > 99 || disc.Leadout > kImageMaxSectors ||
      disc.AudioEnd > disc.Leadout)
    std::abort();
  uint64_t end = 0;
  for (const TImageExtent& e : disc.Extents) {
    if (e.DiscOffset < end || e.File < 0 || size_t(e.File) >= disc.Files.size()) std::abort();
    end = e.DiscOffset + e.Bytes;
    if (e.FileSectorBytes < kImageSectorBytes) std::abort();
  }
  if (end > uint64_t(disc.AudioEnd) * kImageSectorBytes) std::abort();  // audio lies in the audio session
  for (size_t i = 0; i + 1 < disc.Tracks.size(); ++i)
    if (disc.Tracks[i].Start >= disc.Tracks[i + 1].Start) std::abort();
  // CD-Text comes out as valid UTF-8 of bounded length.
  auto check = [](const TDiscNames& n) {
    for (const std::string* t : {&n.Title, &n.Performer, &n.Songwriter})
      if (t->size() > 250 || ValidUtf8Prefix(*t) != t->size()) std::abort();
  };
  check(disc.Names);
  for (const TImageTrack& t : disc.Tracks) check(t.Names);
  return 0;
}
