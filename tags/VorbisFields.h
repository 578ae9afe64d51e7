// SPDX-License-Identifier: GPL-3.0-or-later
// The tag record of a Vorbis comment list (Ogg Vorbis, Opus, FLAC), walked with
// WalkVorbisComments: names compared without regard to case; the first of each
// of the six fields and TRACKNUMBER fills the record, every other comment (a
// repeated value too) is a further tag in file order; PERFORMER, YEAR and
// DESCRIPTION stand in for a missing ARTIST, DATE and COMMENT; the front cover
// comes from METADATA_BLOCK_PICTURE. ENCODER and ENCODER_OPTIONS, which tell of
// the source's encoder, are left out.
#pragma once

#include <string>

#include "tags/TagFields.h"

class TSequentialBytes;

struct TVorbisFields {
  TTagFields Fields;
  std::string Vendor;
  bool Found = false;  // the vendor could be read
};

TVorbisFields ReadVorbisFields(TSequentialBytes& bytes, TPictureBytes pictures = TPictureBytes::Read);
// Splits a further "n/m" of DISCNUMBER (and TRACKTOTAL from a track number
// "n/m") into number and total, unless the total is there already.
void SplitNumberTotals(TTagFields& fields, const std::string& trackText);
