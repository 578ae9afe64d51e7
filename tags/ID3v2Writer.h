// SPDX-License-Identifier: GPL-3.0-or-later
// Writer of an ID3v2.3 tag for the front of an MP3 file: the item's texts whole,
// in Unicode where ISO-8859-1 cannot hold them (ID3v1 keeps only 30 characters
// of ISO-8859-1).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TID3v2Texts {
  std::string Title, Artist, Album, Year, Comment, Genre;  // UTF-8; empty ones are left out
};

// The whole tag: header and frames TIT2, TPE1, TALB, TYER, COMM (language "eng",
// no description) and TCON (the genre's name). Each text is ISO-8859-1 when every
// character fits it, else UTF-16 with a byte-order mark. No tag (empty) when every
// text is empty.
std::vector<uint8_t> BuildID3v2Tag(const TID3v2Texts& texts);
