// SPDX-License-Identifier: GPL-3.0-or-later
// Further tags and pictures as every reader hands them on: names as Vorbis
// comments name them (upper case: TRACKTOTAL, DISCNUMBER, ALBUMARTIST, ...),
// each value its own pair, and the front cover with its MIME type. The readers
// translate their frames, atoms and attributes to these names through the name
// tables of tags/TagNames.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tags/TagFields.h"

class TByteSource;

// Bytes of one further value that are kept (lyrics run long), and pairs kept.
constexpr size_t kTagExtraMax = 16384;
constexpr size_t kTagExtrasMax = 1024;

// Appends a pair: the value cut to its valid UTF-8 prefix of at most
// kTagExtraMax bytes and at its first NUL; an empty value or a full list adds nothing.
void AddExtra(TTagExtras& extras, const std::string& name, const std::string& value);
// The same, taking the texts over.
void AddExtra(TTagExtras& extras, std::string&& name, std::string&& value);
// "n/m" (or "n"): n under `numberName` unless that is null, m under `totalName`.
void AddNumberAndTotal(TTagExtras& extras, const std::string& text, const char* numberName,
                       const char* totalName);
// The whole number before a "/" (the whole text without one); 0 when it is none
// or beyond 16 bits.
uint16_t LeadingNumber(const std::string& text);
// The value of the first pair named `name`; empty when none.
std::string ExtraValue(const TTagExtras& extras, const std::string& name);
// Keeps every picture, the front cover in Picture: a picture of type 3 takes
// the place of one of another type (which joins MorePictures), else the first
// one stays there. A candidate refused for its size only notes that; one
// beyond kTagPicturesMax pictures or kTagPicturesBytesMax bytes together is
// counted in PicturesRefused.
void OfferPicture(TTagFields& tags, TTagPicture candidate);
// A FLAC PICTURE block's body (also what METADATA_BLOCK_PICTURE holds, in
// base64): false when it is damaged. A picture over kTagPictureMax is refused:
// RefusedBytes set, no data read.
// With TPictureBytes::Note the picture is noted, not read.
bool ReadFlacPicture(TByteSource& block, TTagPicture& picture, TPictureBytes bytes = TPictureBytes::Read);
// The `length` bytes of a picture at `pos` of `source`, read into Data, or only
// noted (FileBytes, and a MIME type the file does not name sniffed from their
// first bytes). False when the source does not hold them all.
bool TakePictureBytes(TByteSource& source, int64_t pos, int64_t length, TTagPicture& picture, TPictureBytes bytes);
// Base64 text to bytes; stops at the first character that is none of its alphabet.
std::string Base64Decode(const std::string& text);
// The MIME type the picture's first bytes show; empty when unknown.
std::string PictureMimeOf(const std::string& data);
// Picture files a folder of music may hold, in the order a source takes them.
constexpr const char* kCoverFileNames[] = {"cover.jpg", "cover.png", "folder.jpg", "front.jpg"};
// The first of kCoverFileNames beside `path` that is a regular file of at
// most kTagPictureMax bytes holding a picture, noted (File, FileBytes, MIME
// type), not read; empty when none. A folder is looked at once while it stays
// unchanged, whatever the number of its files probed.
TTagPicture CoverBeside(const std::string& path);
