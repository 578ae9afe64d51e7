// SPDX-License-Identifier: GPL-3.0-or-later
// Writer of an ID3v2.3 tag for the front of an MP3 file: the item's texts whole,
// in Unicode where ISO-8859-1 cannot hold them (ID3v1 keeps only 30 characters
// of ISO-8859-1), its track number, further tags and front cover.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tags/TagFields.h"

struct TID3v2Texts {
  std::string Title, Artist, Album, Year, Comment, Genre;  // UTF-8; empty ones are left out
  uint16_t TrackNumber = 0;  // 0 none
  TTagExtras Extras;         // Vorbis comment names; see BuildID3v2Tag
  TTagPicture Picture;
};

// The whole tag: header and frames TIT2, TPE1, TALB, TYER, COMM (language "eng",
// no description) and TCON (the genre's name); then TRCK ("n" or "n/total" with
// TRACKTOTAL), TPOS (DISCNUMBER, DISCTOTAL), the further tags through their
// frames (ALBUMARTIST TPE2, COMPOSER TCOM, ISRC TSRC, ..., MUSICBRAINZ_TRACKID
// as UFID of http://musicbrainz.org) or else TXXX, and APIC. Each text is
// ISO-8859-1 when every character fits it, else UTF-16 with a byte-order mark.
// A repeated value is joined with "/" in the frames whose rule that is (TPE1
// with the later ARTIST values, TCOM, TEXT, ...); in any other further frame
// the first value stands and each further one gets a TXXX of its own. Later
// values of the title, album, year and genre are left out: their frames hold
// one, and a TXXX of the field's name would stand for the field in readers
// that take TXXX by name. No tag (empty) when there is nothing to write.
std::vector<uint8_t> BuildID3v2Tag(const TID3v2Texts& texts);
