// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/TagFields.h"

#include <algorithm>

#include "tags/TagText.h"

std::string TagFieldText(const std::string& bytes) {
  // A value ends at its first NUL, as C strings of the older formats do.
  std::string text = bytes.substr(0, std::min(bytes.find('\0'), 4 * kTagFieldMax));
  text.resize(ValidUtf8Prefix(text));
  // No character is shorter than a byte: most texts need no cut, nor its copy.
  if (text.size() > kTagFieldMax) text = FirstCharacters(text, kTagFieldMax);
  return text;
}

std::string TagFieldTextOrLatin1(const std::string& bytes) {
  if (ValidUtf8Prefix(bytes) == bytes.size()) return TagFieldText(bytes);
  return TagFieldText(Latin1ToUtf8(bytes));
}

void SetTagTexts(TTagFields& f, const std::string& title, const std::string& artist, const std::string& album,
                 const std::string& year, const std::string& comment, const std::string& genre) {
  f.Title = TagFieldText(title);
  f.Artist = TagFieldText(artist);
  f.Album = TagFieldText(album);
  f.Year = TagFieldText(year);
  f.Comment = TagFieldText(comment);
  f.Genre = TagFieldText(genre);
}
