// SPDX-License-Identifier: GPL-3.0-or-later
// The six texts of a Vorbis comment list (Opus, FLAC), walked with
// WalkVorbisComments: names compared without regard to case, the first of a
// repeated field counts, PERFORMER, YEAR and DESCRIPTION stand in for a missing
// ARTIST, DATE and COMMENT.
#pragma once

#include <string>

#include "tags/TagFields.h"

class TSequentialBytes;

struct TVorbisFields {
  TTagFields Fields;
  std::string Vendor;
  bool Found = false;  // the vendor could be read
};

TVorbisFields ReadVorbisFields(TSequentialBytes& bytes);
