// SPDX-License-Identifier: GPL-3.0-or-later
// Text at the edge of the tag formats, and the plain text helpers every layer
// uses. Inside the program texts are UTF-8; on disk ID3v1 and ID3v2 encoding 0
// are ISO-8859-1 and ID3v2/ASF texts may be UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Appends one code point as UTF-8.
void AppendUtf8(std::string& out, uint32_t codePoint);
// The code point of a Windows-1252 byte; the five bytes the code page leaves
// unassigned keep their C1 code.
uint32_t Windows1252CodePoint(unsigned char byte);
// Windows-1252 bytes as UTF-8.
std::string Windows1252ToUtf8(const std::string& bytes);
std::string Latin1ToUtf8(const std::string& latin1);
// A character that ISO-8859-1 lacks, or a byte that is no valid UTF-8, becomes "?".
std::string Utf8ToLatin1(const std::string& utf8);
// 16-bit code units to UTF-8; surrogate pairs are joined, a lone surrogate becomes "?".
std::string Utf16ToUtf8(const uint16_t* units, size_t count);
// UTF-8 to 16-bit code units (surrogate pairs above U+FFFF); an invalid byte becomes "?".
std::u16string Utf8ToUtf16(const std::string& utf8);
// The first `count` characters of a UTF-8 text (an invalid byte counts as one).
std::string FirstCharacters(const std::string& utf8, size_t count);
// A copy in which every byte that is not part of a valid UTF-8 sequence is "?".
std::string ValidUtf8(const std::string& bytes);
// Length of the longest prefix of `bytes` made of whole, valid UTF-8 sequences.
size_t ValidUtf8Prefix(const std::string& bytes);
// Letters a..z to A..Z, nothing else.
std::string UpperAscii(std::string text);
// Letters A..Z to a..z, every other byte as it is.
inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
// The same bytes but for the case of the letters A..Z, compared in place:
// names and extensions of every probed file are.
inline bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// Round to nearest with halves to even, kept in 16 bits the way an assignment of
// the rounded number to an unsigned 16-bit field keeps it; 0 for a value that is
// no number or beyond 64 bits.
uint16_t RoundToWord(double value);

// ---- Plain text ----
// Texts are UTF-8 byte strings. A field of N characters holds at most N bytes
// and is cut at a character boundary, never inside a character.

// First `maxBytes` bytes of `text`, moved back to the start of a UTF-8 sequence.
std::string CutText(const std::string& text, size_t maxBytes);
// Leading and trailing characters whose code is 32 or less removed.
std::string TrimText(const std::string& text);
std::string TrimRightText(const std::string& text);
// The text up to its first NUL: the system takes a name only that far, so a
// text that becomes a path is cut there.
std::string CutAtNul(const std::string& text);
// Strict decimal conversion (optional sign, digits only); false on anything else.
bool TextToInt(const std::string& text, int& value);
