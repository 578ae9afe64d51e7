// SPDX-License-Identifier: GPL-3.0-or-later
// What the writers of every output share about the tags beyond the six texts:
// which of an item's further tags are written, the bounds on them and on the
// picture, and the FLAC picture structure that FLAC files and Ogg streams carry.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tags/TagFields.h"

// A picture above this is not written (the readers refuse larger ones too).
constexpr size_t kPictureMaxBytes = size_t(kTagPictureMax);
// A further tag whose value is longer is left out: every format holds it then
// (an ASF attribute takes 65535 bytes of UTF-16), and the tags together stay
// far below the 16 MB of a FLAC metadata block.
constexpr size_t kFurtherTagValueMax = 30000;
constexpr size_t kFurtherTagsMax = 256;

// The further tags an output writes, in their order: names in upper case;
// names that stand for the record's own fields (the six texts and TRACKNUMBER,
// which the user edits) and ENCODER (the source's software) left out, as are empty values, over-long ones and
// names that are no Vorbis comment name (printable ASCII without "=").
// With `laterValues`, the later values of a field (IsRepeatableField: a second
// ARTIST the source holds beside the record's artist) are kept, for outputs
// that repeat a field.
TTagExtras FurtherTagsToWrite(const TTagExtras& extras, bool laterValues = false);
// TITLE, ARTIST, ALBUM, DATE and GENRE: fields of the record whose later values
// a source may hold as further tags (a comment's second value is left out: the
// outputs name the first one differently).
bool IsRepeatableField(const std::string& name);
// The values of `name` (upper case) in `tags`, in order.
std::vector<std::string> TagValues(const TTagExtras& tags, const std::string& name);
// "n" or "n/total" as ID3v2's TRCK and TPOS hold it; empty without a number.
std::string NumberAndTotal(const std::string& number, const std::string& total);

// True when the picture is written: it has bytes, at most kPictureMaxBytes.
bool PictureWritable(const TTagPicture& picture);
// The FLAC picture structure (type, MIME type, description, size 0 x 0, depth 0,
// no palette, the bytes): a FLAC PICTURE block's content and, in base64, the
// METADATA_BLOCK_PICTURE comment of Ogg streams. Empty when not writable.
std::string FlacPictureData(const TTagPicture& picture);
// FLAC PICTURE blocks of the pictures, each with its 4-byte header, as many as
// fit one metadata block's 2^24 - 1 bytes with room to spare (the padding
// that holds them); `leftOut` is set when one did not fit.
std::string FlacPictureBlocks(const TTagPictures& pictures, bool& leftOut);
std::string Base64(const std::string& bytes);
