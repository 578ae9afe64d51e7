// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/ListItem.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// Derives the list's display texts from a typed record and keeps that record consistent as its
// tags are edited. SetGenre and SetText change a field and, through DropValues, erase same-named
// entries in Extras that would outlive the edit. ListItemFromInfo fills an item from audio
// information, and InfoFromListItem gives that information back with its texts cut.
std::string TListItem::Column(int column) const {
  switch (column) {
    case 0: {
      if (CDDrive == -1) return MinutesToText(Duration);
      // A CD track's time is whole seconds of its length.
      const long seconds = std::lround(double(Duration) * 60);
      char text[32];
      // Minutes don't wrap into hours: a Duration of 75.5 gives 4530 seconds, shown as 75:30.
      std::snprintf(text, sizeof text, "%.2d:%.2d", int(seconds / 60), int(seconds % 60));
      return text;
    }
    case 1: return FileName;
    case 2: return Album;
    case 3: return Artist;
    case 4: return Comment;
    case 5: return std::to_string(GenreIndex);
    case 6: return YearOfDate(Year);
    case 7: return std::to_string(BitRate);
    case 8: return std::to_string(SampleRate);
    case 9: return std::to_string(CDDrive);
    default: return std::string();
  }
}

std::string YearOfDate(const std::string& date) {
  // The length test comes first so that date[4] exists; a bare "2003" returns here unchanged.
  if (date.size() < 5 || (date[4] != '-' && date[4] != 'T')) return date;
  for (int i = 0; i < 4; ++i)
    if (date[size_t(i)] < '0' || date[size_t(i)] > '9') return date;
  return date.substr(0, 4);
}

namespace {
// `name` must be in upper case, since only the tag's own name is folded before comparing.
void DropValues(TTagExtras& extras, const char* name) {
  extras.erase(std::remove_if(extras.begin(), extras.end(), [&](const auto& tag) { return UpperAscii(tag.first) == name; }),
               extras.end());
}
}  // namespace

void TListItem::SetGenre(int index) {
  // Compared before the assignment below, so choosing the same index again keeps the further
  // genres.
  if (index != GenreIndex) DropValues(Extras, "GENRE");
  GenreIndex = index;
  Genre = GenreName(index);
}

void TListItem::SetText(std::string TListItem::*field, const std::string& text) {
  if (this->*field == text) return;
  // The year of the whole date is no change of it.
  if (field == &TListItem::Year && text == YearOfDate(Year)) return;
  this->*field = text;
  const char* name = field == &TListItem::Title    ? "TITLE"
                     : field == &TListItem::Album  ? "ALBUM"
                     : field == &TListItem::Artist ? "ARTIST"
                     : field == &TListItem::Year   ? "DATE"
                                                   : nullptr;
  if (name) DropValues(Extras, name);
}

TListItem ListItemFromInfo(const TAInfo& info, const std::string& source) {
  TListItem item;
  static_cast<TAInfo&>(item) = info;
  // Must follow the base assignment, which overwrites FileName with the probe's copy.
  item.FileName = source;
  return item;
}

TAInfo InfoFromListItem(const TListItem& item) {
  // Copies only the TAInfo part, so the cutting leaves the list's item whole.
  TAInfo info = item;
  CutInfoTexts(info);
  return info;
}
