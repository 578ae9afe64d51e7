// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry point: the job list parser over arbitrary bytes (byte-order
// marks, UTF-16, DestFormat lines anywhere, file:// URIs, "~/" paths), and the
// names its paths would give.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/common.h"
#include "convert/Convert.h"
#include "fuzz/FuzzTouch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TJobList list = ParseJobList(std::string(reinterpret_cast<const char*>(data), size));
  Use(list.TargetName);
  Use(JobTargetFormat(list.TargetName));
  for (const std::string& path : list.Paths) {
    if (path.find('\0') != std::string::npos || path.find_first_not_of(" \t") == std::string::npos) __builtin_trap();
    Use(ChangeFileExt(path, ".wav"));
    Use(AudioKindOf(path));
    Use(IsPlaylistName(path));
  }
  return 0;
}
