// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry point: the M3U playlist reader over arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "convert/Convert.h"
#include "fuzz/FuzzTouch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const std::string& entry : PlaylistEntries(std::string(reinterpret_cast<const char*>(data), size), "/music/")) {
    if (entry.empty() || entry[0] != '/' || entry.find('\0') != std::string::npos) __builtin_trap();
    Use(entry);
    Use(AudioKindOf(entry));
  }
  return 0;
}
