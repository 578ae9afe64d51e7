// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry point: a CDDB read answer (an xmcd entry, its values split
// over lines anywhere, in UTF-8 or Windows-1252) and every part of it the lookup takes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cd/CDDBConnect.h"
#include "fuzz/FuzzTouch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TCDDBConnect client([](char, TCDToc&) { return TCDTocResult::NoDrive; });
  client.SetReadResponse(CDDBAnswerText(std::string(reinterpret_cast<const char*>(data), size)));
  Use(CDDBStatusLine(client.ReadAnswer()));  // what a refused read shows
  for (const std::string& s : {client.GetCategory(), client.GetArtist(), client.GetAlbum(),
                               client.GetYear(), client.GetGenre()})
    Use(s);
  std::vector<std::string> titles;
  client.GetTrackTitles(titles);
  for (const std::string& t : titles) Use(std::to_string(IsUsableTitle(t)) + t);
  return 0;
}
