// SPDX-License-Identifier: GPL-3.0-or-later
// Writer of an ID3v2.3 tag for the front of an MP3 file: the item's texts whole,
// in Unicode where ISO-8859-1 cannot hold them (ID3v1 keeps only 30 characters
// of ISO-8859-1), its track number, further tags and front cover.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tags/TagFields.h"

// The whole tag of a tag record (UTF-8 texts, empty ones left out; further
// tags by their Vorbis names), version 3: header and frames TIT2, TPE1 (with
// the later ARTIST values), TALB, TYER with TDAT and TIME of a whole date, COMM
// (language "eng", no description) and TCON (the genre's name, with the later
// GENRE values); then TRCK ("n" or "n/total" with TRACKTOTAL), TPOS (DISCNUMBER,
// DISCTOTAL), every further tag through the frame or TXXX description of the
// name table (tags/TagNames.h; MUSICBRAINZ_TRACKID as UFID of
// http://musicbrainz.org, PERFORMER and the people of roles in IPLS, LYRICS in
// USLT, "COMMENT:desc" as COMM of that description) or else a TXXX of its own
// name, and APIC. Each text is ISO-8859-1 when every character fits it, else
// UTF-16 with a byte-order mark. The values of a field share its one frame,
// joined with "/" (version 3's rule), so no two frames have one id or
// description. Later values of the title, album and date are left out: their
// frames hold one. No tag (empty) when there is nothing to write.
std::vector<uint8_t> BuildID3v2Tag(const TTagFields& texts);
