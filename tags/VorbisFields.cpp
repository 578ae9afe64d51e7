// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/VorbisFields.h"

#include "tags/TagText.h"
#include "tags/VorbisComment.h"

namespace {
// Room for a name and a value of kTagFieldMax bytes; a picture field of
// megabytes is stepped over.
constexpr size_t kFieldHead = 1024;
constexpr uint32_t kMaxFields = 100000;

void Take(std::string& slot, const std::string& value) {
  if (slot.empty()) slot = TagFieldText(value);
}
}  // namespace

TVorbisFields ReadVorbisFields(TSequentialBytes& bytes) {
  TVorbisFields c;
  std::string date, year, description, performer, artist, comment;
  TTagFields& f = c.Fields;
  WalkVorbisComments(bytes, kFieldHead, kMaxFields, [&](uint32_t index, const std::string& text) {
    if (index == 0) {
      c.Vendor = TagFieldText(text);
      c.Found = true;
      return;
    }
    const size_t eq = text.find('=');
    if (eq == std::string::npos) return;
    const std::string name = UpperAscii(text.substr(0, eq));
    const std::string value = text.substr(eq + 1);
    if (name == "TITLE") Take(f.Title, value);
    else if (name == "ARTIST") Take(artist, value);
    else if (name == "PERFORMER") Take(performer, value);
    else if (name == "ALBUM") Take(f.Album, value);
    else if (name == "DATE") Take(date, value);
    else if (name == "YEAR") Take(year, value);
    else if (name == "COMMENT") Take(comment, value);
    else if (name == "DESCRIPTION") Take(description, value);
    else if (name == "GENRE") Take(f.Genre, value);
    else if (name == "TRACKNUMBER" && f.TrackNumber == 0) {
      int n = 0;
      for (char ch : value.substr(0, value.find('/'))) {
        if (ch < '0' || ch > '9' || n > 9999) {
          n = 0;
          break;
        }
        n = n * 10 + (ch - '0');
      }
      f.TrackNumber = uint16_t(n);
    }
  });
  f.Artist = artist.empty() ? performer : artist;
  f.Year = date.empty() ? year : date;
  f.Comment = comment.empty() ? description : comment;
  return c;
}
