// SPDX-License-Identifier: GPL-3.0-or-later
// The file list's item: one typed record of a source and its metadata, held
// by the list. The ten text columns that the list shows, the info tip reads
// and the conversion rebuilds its TAInfo from are derived from it.
#pragma once

#include <cstdint>
#include <string>

#include "app/common.h"

struct TListItem {
  std::string Caption;  // the title
  std::string Source;   // the name as added, or a CD track's zero-based index
  int32_t CDDrive = -1;  // the drive of a CD track; -1 for a file
  float Duration = 0;    // minutes
  int32_t BitRate = 0;   // kbit/s
  int32_t SampleRate = 0;
  std::string Album, Artist, Comment;
  std::string Year;  // the whole date the source gives ("2003-05-12"), or its year
  int32_t GenreIndex = 12;  // -1 none
  // The genre as the source names it; may be a name GenreTable lacks. Outputs
  // write GenreIndex.
  std::string Genre;
  uint16_t TrackNumber = 0;  // 0 none
  TTagExtras Extras;
  TTagPicture Picture;
  TTagPictures MorePictures;
  // The folder the file was added from, with a trailing "/" (a folder chosen,
  // dropped or named in a job list); empty for a file added by itself. The
  // output keeps the source's folders below it when "Keep folders" is on.
  std::string AddedFrom;
  int32_t Channels = 0;  // of the source; 0 unknown

  // Column 0..9 as the list has always kept them: the playing time, the source,
  // album, artist, comment, genre index, year (of a whole date, YearOfDate),
  // bit rate, sample rate, drive.
  std::string Column(int column) const;
  // Sets the genre by its index, its text following.
  void SetGenre(int index);
  // Sets the title (Caption), album, artist, comment or year as the user edits
  // it; the year of the whole date the item holds keeps that date. A changed value (or genre, in SetGenre) replaces every value of its
  // field: the later values the source held beside it (a second artist among
  // the further tags) are dropped.
  void SetText(std::string TListItem::*field, const std::string& text);
};

// The year of a whole date ("2003" of "2003-05-12" or "2003-05-12T10:30");
// any other text as it is.
std::string YearOfDate(const std::string& date);

// The item of a probed file named `source`: the record's values, the caption its title.
TListItem ListItemFromInfo(const TAInfo& info, const std::string& source);
// The audio information the conversion works from; its texts cut to their width.
TAInfo InfoFromListItem(const TListItem& item);
