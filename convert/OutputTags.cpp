// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/OutputTags.h"

#include <iterator>

#include "tags/FurtherTags.h"
#include "tags/TagNames.h"

// Builds the tag data that outputs write from one item's information: Vorbis comments, ID3v2
// fields and the chunks of a WAV. OutputGenre settles the genre for both the ID3v2 fields and the
// INFO texts, so the two agree. WavTagChunks rests on the other steps: it gathers INFO texts, has
// the ID3v2 tag built from ID3v2TextsOf, and frames both with PutChunk.
std::string OutputGenre(const TAInfo& info) {
  if (info.GenreIndex == -1) return info.Genre;
  return GenreName(info.GenreIndex);
}

TTagExtras FurtherVorbisComments(const TAInfo& info, bool picture) {
  TTagExtras comments;
  // Track number 0 counts as none and writes no comment.
  if (info.TrackNumber) comments.emplace_back("TRACKNUMBER", std::to_string(info.TrackNumber));
  for (auto& tag : FurtherTagsToWrite(info.Extras, true)) comments.push_back(std::move(tag));
  if (picture)
    for (const TTagPicture& p : PicturesWithBytes(info))
      if (PictureWritable(p)) comments.emplace_back("METADATA_BLOCK_PICTURE", Base64(FlacPictureData(p)));
  return comments;
}

TTagFields ID3v2TextsOf(const TAInfo& info) {
  TTagFields texts = info;
  texts.Genre = OutputGenre(info);
  // The pictures with their bytes, read again where the probe only noted them.
  texts.Picture = TTagPicture();
  // Cleared even when no picture can be read, so that no entry without its bytes stays in the
  // result.
  texts.MorePictures.clear();
  TTagPictures pictures = PicturesWithBytes(info);
  if (!pictures.empty()) {
    // The first picture takes the single slot and the rest keep their order; the test above makes
    // begin() + 1 valid.
    texts.Picture = std::move(pictures[0]);
    texts.MorePictures.assign(std::make_move_iterator(pictures.begin() + 1), std::make_move_iterator(pictures.end()));
  }
  return texts;
}

namespace {
// `id` must have at least four characters, as exactly four are copied.
void PutChunk(std::string& out, const char* id, const std::string& body) {
  out.append(id, 4);
  // The size goes out low byte first: 300 bytes become 2C 01 00 00.
  for (int shift : {0, 8, 16, 24}) out += char(uint8_t(body.size() >> shift));
  out += body;
  // Chunks start at even offsets, so an odd body gets a pad byte that its size leaves out: 5 bytes
  // state 5 and take 6.
  if (body.size() & 1) out += '\0';
}
}  // namespace

std::string WavTagChunks(const TAInfo& info) {
  std::string list;
  const auto text = [&](const char* id, const std::string& value) {
    // A text with its zero; INFO texts are short, longer ones are left to ID3v2.
    if (!value.empty() && value.size() < 65536) PutChunk(list, id, ValidUtf8(value) + '\0');
  };
  const std::pair<const char*, std::string> own[] = {
      {"INAM", info.Title}, {"IART", info.Artist}, {"IPRD", info.Album}, {"ICRD", info.Year},
      {"IGNR", OutputGenre(info)}, {"ICMT", info.Comment},
      {"IPRT", info.TrackNumber ? std::to_string(info.TrackNumber) : std::string()}};
  for (const auto& [id, value] : own) text(id, value);
  std::string seen;
  for (const auto& [name, value] : FurtherTagsToWrite(info.Extras)) {
    const char* id = RiffInfoOf(name);
    // One text an id: INFO names no repeated values.
    if (!id || seen.find(std::string(id, 4)) != std::string::npos) continue;
    // Ids are kept joined, four characters each, so the first further tag with an id wins.
    seen.append(id, 4);
    text(id, value);
  }
  std::string chunks;
  // The "INFO" type counts in the LIST size: a lone title "Abc" makes a 12-byte chunk and a stated
  // size of 16.
  if (!list.empty()) PutChunk(chunks, "LIST", "INFO" + list);
  const std::vector<uint8_t> id3 = BuildID3v2Tag(ID3v2TextsOf(info));
  if (!id3.empty()) PutChunk(chunks, "id3 ", std::string(id3.begin(), id3.end()));
  return chunks;
}
