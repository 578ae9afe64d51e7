// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/OutputTags.h"

#include "tags/FurtherTags.h"

// Turns one item's tags into the forms the outputs write: a list of comments for the Vorbis-style
// outputs and a filled struct for ID3v2, which takes its genre text from OutputGenre.
std::string OutputGenre(const TAInfo& info) {
  if (info.GenreIndex == -1) return info.Genre;
  return GenreName(info.GenreIndex);
}

TTagExtras FurtherVorbisComments(const TAInfo& info, bool picture) {
  TTagExtras comments;
  // Track 0 counts as no number and gets no comment.
  if (info.TrackNumber) comments.emplace_back("TRACKNUMBER", std::to_string(info.TrackNumber));
  for (auto& tag : FurtherTagsToWrite(info.Extras, true)) comments.push_back(std::move(tag));
  if (picture) {
    const TTagPicture cover = PictureWithBytes(info.Picture);
    // A cover that PictureWritable refuses is left out; the other comments still go out.
    if (PictureWritable(cover)) comments.emplace_back("METADATA_BLOCK_PICTURE", Base64(FlacPictureData(cover)));
  }
  return comments;
}

TID3v2Texts ID3v2TextsOf(const TAInfo& info) {
  TID3v2Texts texts;
  texts.Title = info.Title;
  texts.Artist = info.Artist;
  texts.Album = info.Album;
  texts.Year = info.Year;
  texts.Comment = info.Comment;
  texts.Genre = OutputGenre(info);
  texts.TrackNumber = info.TrackNumber;
  texts.Extras = info.Extras;
  texts.Picture = PictureWithBytes(info.Picture);
  return texts;
}
