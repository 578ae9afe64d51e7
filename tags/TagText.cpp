// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/TagText.h"

#include <algorithm>
#include <cctype>

// Converts tag text between UTF-8, ISO-8859-1, Windows-1252 and UTF-16, with helpers to cut, trim
// and parse plain text. The functions share no state. Converters that read UTF-8 go through
// DecodeUtf8, and those that write it go through AppendUtf8, which encodes whatever code point it
// is given, so callers must keep surrogates and values above U+10FFFF away from it. Loops over
// UTF-8 step by the decoded length, or by one byte where decoding fails, so damaged text cannot
// stall them.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    // The shift binds tighter than the OR: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | cp >> 18);
    out += char(0x80 | (cp >> 12 & 0x3F));
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

namespace {
// Windows-1252 at 0x80..0x9F.
const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}  // namespace

uint32_t Windows1252CodePoint(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : byte;
}

std::string Windows1252ToUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) AppendUtf8(out, Windows1252CodePoint(c));
  return out;
}

namespace {
// Length of the valid UTF-8 sequence at s[i], with its code point; 0 when invalid
// (overlong forms, surrogates and values above U+10FFFF included) or cut short.
size_t DecodeUtf8(const std::string& s, size_t i, uint32_t& cp) {
  // Unchecked access: i must be below s.size(), and bytes after the lead are read only once the
  // length test has passed.
  const auto b = [&](size_t k) { return uint8_t(s[i + k]); };
  uint8_t lead = b(0);
  size_t len;
  uint32_t min;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    // min is the smallest code point that needs this many bytes; a lower result is an overlong
    // form, as C0 80 decodes to 0.
    len = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    // A continuation byte in lead position, or 0xF8 and above.
    return 0;
  }
  if (len > s.size() - i) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b(k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}
}  // namespace

std::string Latin1ToUtf8(const std::string& latin1) {
  // ASCII reads the same in both, and most texts are.
  if (std::all_of(latin1.begin(), latin1.end(), [](char c) { return uint8_t(c) < 0x80; })) return latin1;
  std::string out;
  out.reserve(latin1.size());
  for (char c : latin1) AppendUtf8(out, uint8_t(c));
  return out;
}

std::string Utf8ToLatin1(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    uint32_t cp = 0;
    size_t len = DecodeUtf8(utf8, i, cp);
    // len is tested first because a failed decode can leave partial bits in cp. A valid character
    // above U+00FF becomes one "?" however many bytes it took.
    out += len && cp < 0x100 ? char(cp) : '?';
    i += len ? len : 1;
  }
  return out;
}

std::string Utf16ToUtf8(const uint16_t* units, size_t count) {
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    uint32_t u = units[i];
    if (u < 0x80) {
      out += char(u);
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // Only this unit is consumed; the one after it is judged by itself in the next round.
      out += '?';
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(const std::string& utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    uint32_t cp = 0;
    size_t len = DecodeUtf8(utf8, i, cp);
    if (!len) {
      cp = '?';
      len = 1;
    }
    if (cp >= 0x10000) {
      // The reverse split: U+1F600 less 0x10000 is 0xF600, giving D800 + 3D and DC00 + 200.
      out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += char16_t(cp);
    }
    i += len;
  }
  return out;
}

std::string FirstCharacters(const std::string& utf8, size_t count) {
  if (utf8.size() <= count) return utf8;  // no character is shorter than a byte
  size_t i = 0;
  for (size_t n = 0; n < count && i < utf8.size(); ++n) {
    uint32_t cp;
    size_t len = DecodeUtf8(utf8, i, cp);
    i += len ? len : 1;
  }
  return utf8.substr(0, i);
}

size_t ValidUtf8Prefix(const std::string& bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    // Plain ASCII, most of most texts, needs no decoding.
    if (uint8_t(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    uint32_t cp;
    size_t len = DecodeUtf8(bytes, i, cp);
    // Stops at the first bad byte, even if valid text follows: "ab", 0xFF, "cd" gives 2.
    if (!len) break;
    i += len;
  }
  return i;
}

std::string ValidUtf8(const std::string& bytes) {
  if (ValidUtf8Prefix(bytes) == bytes.size()) return bytes;  // most texts are
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    uint32_t cp;
    size_t len = DecodeUtf8(bytes, i, cp);
    if (len) out.append(bytes, i, len);
    else out += '?';
    i += len ? len : 1;
  }
  return out;
}

std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return text;
}

#include <cmath>

uint16_t RoundToWord(double value) {
  double r = std::nearbyint(value);
  // Converting a double outside the int64_t range is undefined, so the bound sits just below 2^63.
  if (!std::isfinite(r) || std::fabs(r) >= 9.2e18) return 0;
  // Keeps the low 16 bits: 65537 becomes 1 and -1 becomes 65535.
  return uint16_t(int64_t(r));
}

// ---- Plain text helpers shared by the readers and the program ----

std::string CutText(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[n] exists because the text is longer than maxBytes. With bytes 61 C3 A9 and a limit of 2,
  // text[2] is a continuation byte, so n drops to 1 and the whole character goes.
  size_t n = maxBytes;
  // Step back over continuation bytes so the cut lands on a character boundary.
  while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

std::string TrimRightText(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && uint8_t(text[end - 1]) <= 32) --end;
  return text.substr(0, end);
}

std::string TrimText(const std::string& text) {
  // The second loop stops at start, so an all-blank text gives an empty result and end - start
  // cannot wrap.
  size_t start = 0, end = text.size();
  while (start < end && uint8_t(text[start]) <= 32) ++start;
  while (end > start && uint8_t(text[end - 1]) <= 32) --end;
  return text.substr(start, end - start);
}

std::string CutAtNul(const std::string& text) { return text.substr(0, text.find('\0')); }

bool TextToInt(const std::string& text, int& value) {
  if (text.empty()) return false;
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (!std::isdigit(uint8_t(text[i]))) return false;
    v = v * 10 + (text[i] - '0');
    // Checked at each digit, so v cannot overflow on long input. 2147483648 passes here because it
    // is valid after a minus sign; without one the later test refuses it.
    if (v > 2147483648LL) return false;
  }
  if (text[0] == '-') v = -v;
  if (v > 2147483647LL) return false;
  // Written only on success; after a false return the caller's value is unchanged.
  value = int(v);
  return true;
}
