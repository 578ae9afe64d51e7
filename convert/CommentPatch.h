// SPDX-License-Identifier: GPL-3.0-or-later
// Further Vorbis comments and the FLAC picture for the files FFmpeg's FLAC and
// Ogg muxers write. Those muxers keep one value per name and write no picture
// from metadata, so the encoder gives them a placeholder comment of the size the
// further comments take (and FLAC padding of the picture's size), and once the
// file is complete the placeholder's bytes are replaced in place: no byte of the
// audio moves, and Ogg pages only get their checksums renewed.
#pragma once

#include <cstdint>
#include <string>

#include "tags/TagFields.h"

// The name of the placeholder comment.
constexpr const char* kCommentPlaceholderName = "X";
// The value of the placeholder that stands for `further` (each "NAME=value"
// with its 4-byte length): empty when `further` is empty.
std::string CommentPlaceholder(const TTagExtras& further);

// In the complete file of `fd`: the placeholder comment becomes the further
// comments; with `pictureBlock` (PICTURE blocks with their headers) the FLAC
// padding that follows the comment block starts with them. False when the file
// is not as the muxer writes it; it is then left as it was.
bool PatchFlacComments(int fd, const TTagExtras& further, const std::string& pictureBlock);
// The same for the comment packet of an Ogg Opus or Ogg FLAC stream (OpusTags).
bool PatchOggComments(int fd, const TTagExtras& further);
