// SPDX-License-Identifier: GPL-3.0-or-later
// The file list's item: one typed record of a source and its metadata, held
// by the list. The ten text columns that the list shows, the info tip reads
// and the conversion rebuilds its TAInfo from are derived from it.
#pragma once

#include <cstdint>
#include <string>

#include "app/common.h"

// The item is the audio information record, FileName the name as added (or a
// CD track's zero-based index) and Title its caption.
struct TListItem : TAInfo {
  // The folder the file was added from, with a trailing "/" (a folder chosen,
  // dropped or named in a job list); empty for a file added by itself. The
  // output keeps the source's folders below it when "Keep folders" is on.
  std::string AddedFrom;

  // Column 0..9 as the list has always kept them: the playing time, the source,
  // album, artist, comment, genre index, year (of a whole date, YearOfDate),
  // bit rate, sample rate, drive.
  std::string Column(int column) const;
  // Sets the genre by its index, its text following.
  void SetGenre(int index);
  // Sets the title, album, artist, comment or year as the user edits it; the
  // year of the whole date the item holds keeps that date. A changed value (or
  // genre, in SetGenre) replaces every value of its field: the later values the
  // source held beside it (a second artist among the further tags) are dropped.
  void SetText(std::string TListItem::*field, const std::string& text);
};

// The year of a whole date ("2003" of "2003-05-12" or "2003-05-12T10:30");
// any other text as it is.
std::string YearOfDate(const std::string& date);

// The item of a probed file named `source` (as passed, not the probe's trimmed copy).
TListItem ListItemFromInfo(const TAInfo& info, const std::string& source);
// The audio information the conversion works from: the item's, its texts cut
// to their width.
TAInfo InfoFromListItem(const TListItem& item);
