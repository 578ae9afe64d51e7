// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/TagFields.h"

#include "tags/TagText.h"

std::string TagFieldText(const std::string& bytes) {
  std::string text = bytes.substr(0, kTagFieldMax);
  text.resize(ValidUtf8Prefix(text));
  // A value ends at its first NUL, as C strings of the older formats do.
  return text.substr(0, text.find('\0'));
}

std::string TagFieldTextOrLatin1(const std::string& bytes) {
  if (ValidUtf8Prefix(bytes) == bytes.size()) return TagFieldText(bytes);
  return TagFieldText(Latin1ToUtf8(bytes));
}
