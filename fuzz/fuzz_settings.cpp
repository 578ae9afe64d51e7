// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry point: the settings record of wvm.cfg over arbitrary bytes,
// and the paths and values the program takes from it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/common.h"
#include "fuzz/FuzzTouch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TSettings s{};
  if (!ParseSettingsRecord(data, size, s)) return 0;
  if (s.OutputMode != 0 && s.OutputMode != 1) __builtin_trap();
  for (const uint8_t* field : {s.OutputFolder, s.OpenFolder}) {
    const std::string text = GetShortText(field);
    if (text.find('\0') != std::string::npos) __builtin_trap();
    Use(TrimText(text));
    const std::string name = SanitizeFileName(text);
    for (char c : name)
      if (uint8_t(c) < 32 || c == '/') __builtin_trap();
    Use(name);
  }
  Use(QualityBitRate(s.QualityLevel));
  return 0;
}
