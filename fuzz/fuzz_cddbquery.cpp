// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry point: a CDDB query answer as the lookup reads it, its status
// code and line, its list of matches (210, 211) and the texts the user picks from.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/common.h"
#include "cd/CDDBConnect.h"
#include "fuzz/FuzzTouch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string answer = TrimText(CDDBAnswerText(std::string(reinterpret_cast<const char*>(data), size)));
  int code = 0;
  Use(std::to_string(CDDBStatusCode(answer, code) ? code : -1));
  Use(CDDBStatusLine(answer));  // what a refused query shows
  for (const std::string& match : CDDBMatches(answer)) Use(CDDBMatchTitle(match));
  return 0;
}
