// SPDX-License-Identifier: GPL-3.0-or-later
// The tags of an item as the outputs write them beside the six texts: the
// genre's text, and the track number, further tags and cover in the forms each
// output kind takes.
#pragma once

#include <string>

#include "app/common.h"
#include "tags/ID3v2Writer.h"

// The genre an output writes: the name of GenreIndex; while the item's genre is
// a text GenreTable lacks (its index -1 as the reader left it), that text. A
// genre chosen in the tag panel sets both, so it replaces the text.
std::string OutputGenre(const TAInfo& info);

// Vorbis comments beyond the six texts: TRACKNUMBER, the further tags (later
// values of a field as the field repeated: ARTIST twice) and, with
// `picture`, every picture as METADATA_BLOCK_PICTURE (Ogg streams; FLAC keeps
// them in PICTURE blocks instead). The pictures' bytes are read here
// (PicturesWithBytes), as in ID3v2TextsOf: only while an output is written.
TTagExtras FurtherVorbisComments(const TAInfo& info, bool picture);

// Everything the ID3v2 tag of an MP3 output holds.
TTagFields ID3v2TextsOf(const TAInfo& info);

// The tags of a WAV output as the chunks that follow its data: LIST/INFO (the
// six texts, the track number and the further tags INFO has ids for, in
// UTF-8) and "id3 " holding the ID3v2 tag of ID3v2TextsOf with the cover.
// Empty when there is nothing to write.
std::string WavTagChunks(const TAInfo& info);
