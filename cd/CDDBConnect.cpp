// SPDX-License-Identifier: GPL-3.0-or-later
#include "cd/CDDBConnect.h"

#include <iconv.h>
#include <uchardet/uchardet.h>

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <algorithm>
#include <cstring>

#include "app/common.h"
#include "audio/CDImage.h"
#include "tags/TagText.h"

// ---- Text -----------------------------------------------------------------------

namespace {

// The Stateless flag makes a character cut off at the end of the bytes count as an error instead
// of being held back for a next call.
bool IsUtf8(const std::string& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The decoding happens in the conversion to QString, so hasError below has a result only after
  // this line. fromRawData does not copy; `bytes` outlives its use here.
  QString text = utf8.decode(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())));
  return !utf8.hasError();
}

// The answer with every continuation line joined to the line it continues
// (the same keyword before "="): a server splits long values by bytes, so a
// UTF-8 character may be cut in two at a line end.
std::string JoinedValues(const std::string& bytes) {
  // The result serves only to test the encoding, so the line break it begins with does no harm.
  std::string joined, previousKey;
  for (const std::string& line : CDDBLines(bytes)) {
    const size_t eq = line.find('=');
    // A line without "=" gets an empty key. It is never joined to another line, and it ends the
    // run of the keyword before it.
    const std::string key = eq == std::string::npos ? std::string() : line.substr(0, eq);
    if (!key.empty() && key == previousKey) {
      joined += line.substr(eq + 1);
    } else {
      joined += '\n';
      joined += line;
    }
    previousKey = key;
  }
  return joined;
}

// The encodings of other scripts than the Latin one that records come in,
// as the detector names them, and what they are read as: the Windows forms,
// whose backslash stays a backslash and which hold more characters.
struct TLegacyEncoding {
  const char* Detected;
  const char* Read;
};
constexpr TLegacyEncoding kLegacyEncodings[] = {
    {"GB18030", "GB18030"},     {"BIG5", "BIG5"},       {"SHIFT_JIS", "CP932"},    {"EUC-JP", "EUC-JP"},
    {"EUC-KR", "CP949"},        {"UHC", "CP949"},       {"EUC-TW", "EUC-TW"},      {"ISO-2022-JP", "ISO-2022-JP"},
    {"ISO-2022-KR", "ISO-2022-KR"}, {"ISO-2022-CN", "ISO-2022-CN"}, {"WINDOWS-1251", "CP1251"},
    {"KOI8-R", "KOI8-R"},       {"IBM866", "CP866"},    {"IBM855", "CP855"},       {"ISO-8859-5", "ISO-8859-5"},
    {"MAC-CYRILLIC", "MAC-CYRILLIC"}, {"WINDOWS-1253", "CP1253"}, {"ISO-8859-7", "ISO-8859-7"},
    {"WINDOWS-1255", "CP1255"}, {"ISO-8859-8", "ISO-8859-8"}, {"WINDOWS-1256", "CP1256"},
    {"ISO-8859-6", "ISO-8859-6"}, {"TIS-620", "TIS-620"},
};

// `bytes` converted from `encoding` to UTF-8; false when a byte does not belong to it.
bool ConvertToUtf8(const std::string& bytes, const char* encoding, std::string& out) {
  iconv_t cd = iconv_open("UTF-8", encoding);
  if (cd == iconv_t(-1)) return false;
  out.assign(bytes.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size(), outLeft = out.size();
  char* to = &out[0];
  const bool ok = iconv(cd, &in, &inLeft, &to, &outLeft) != size_t(-1) && inLeft == 0 &&
                  iconv(cd, nullptr, nullptr, &to, &outLeft) != size_t(-1);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return ok;
}

// A record of another script than the Latin one, as a detector of encodings
// guesses it from the whole record; false for the Latin ones and for a guess
// the bytes do not bear out.
bool LegacyToUtf8(const std::string& bytes, std::string& out) {
  uchardet_t detector = uchardet_new();
  if (!detector) return false;
  std::string guess;
  if (uchardet_handle_data(detector, bytes.data(), bytes.size()) == 0) {
    uchardet_data_end(detector);
    const char* name = uchardet_get_charset(detector);
    guess = name ? UpperAscii(name) : std::string();
  }
  uchardet_delete(detector);
  for (const TLegacyEncoding& e : kLegacyEncodings)
    if (guess == e.Detected) return ConvertToUtf8(bytes, e.Read, out);
  return false;
}

}  // namespace

std::string CDDBAnswerText(const std::string& bytes) {
  if (IsUtf8(bytes) || IsUtf8(JoinedValues(bytes))) return bytes;
  // Records of other scripts come in their own code pages, marked nowhere.
  std::string text;
  if (LegacyToUtf8(bytes, text)) return text;
  // Servers still hand out entries submitted in the Windows code page.
  return Windows1252ToUtf8(bytes);
}

// One pass from left to right, so a decoded backslash is never read again as the start of an
// escape: two backslashes and an "n" give a backslash and an "n". A backslash before any other
// character, or at the end, stays as it is. The line breaks and tabs decoded here become blanks in
// BlankControls.
std::string CDDBValue(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\\' && i + 1 < raw.size()) {
      char e = raw[i + 1];
      if (e == 'n' || e == 't' || e == '\\') {
        c = e == 'n' ? '\n' : e == 't' ? '\t' : '\\';
        ++i;
      }
    }
    out += c;
  }
  return BlankControls(out);
}

std::string BlankControls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char u = static_cast<unsigned char>(text[i]);
    // C1 controls are U+0080..U+009F, in UTF-8 0xC2 then 0x80..0x9F.
    if (u == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      out += ' ';
      ++i;
    } else {
      out += u < 0x20 || u == 0x7F ? ' ' : text[i];
    }
  }
  return out;
}

bool IsUsableTitle(const std::string& title) {
  return title.find_first_not_of(" .\t") != std::string::npos;
}

std::vector<std::string> CDDBMatches(const std::string& answer) {
  std::vector<std::string> matches;
  std::vector<std::string> lines = CDDBLines(answer);
  for (size_t i = 1; i < lines.size() && matches.size() < kMaxCDDBMatches; ++i) {
    std::string line = TrimText(lines[i]);
    if (line == ".") break;
    size_t blank = line.find(' ');
    if (blank == std::string::npos || blank == 0) continue;  // a match names category and disc id
    if (line.find_first_not_of(' ', blank) == std::string::npos) continue;
    matches.push_back(line);
  }
  return matches;
}

std::string CDDBUrlWord(const std::string& word) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned: isalnum is undefined for negative values, and `c >> 4` must
  // stay an index within `hex`. A UTF-8 "é" (0xC3 0xA9) comes out as "%C3%A9". The test against
  // 0x80 keeps a locale from passing such bytes as letters.
  for (unsigned char c : word) {
    if (std::isalnum(c) && c < 0x80) {
      out += char(c);
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// "rock 7a0b4c0d Some Artist / Some Album" becomes "Some Artist / Some Album (rock)". Without a
// title the disc id takes its place, as in "7a0b4c0d (rock)"; a line without a blank is shown
// whole, with no brackets.
std::string CDDBMatchTitle(const std::string& match) {
  size_t blank = match.find(' ');
  if (blank == std::string::npos) return CDDBValue(match);
  size_t title = match.find(' ', blank + 1);
  std::string text = title == std::string::npos ? std::string() : TrimText(CDDBValue(match.substr(title + 1)));
  if (text.empty()) text = CDDBValue(match.substr(blank + 1));
  return text + " (" + CDDBValue(match.substr(0, blank)) + ")";
}

// The first character must be a digit, so a sign or a blank cannot begin a code. An answer shorter
// than three characters leaves `code` untouched.
bool CDDBStatusCode(const std::string& answer, int& code) {
  return answer.size() >= 3 && std::isdigit(static_cast<unsigned char>(answer[0])) &&
         TextToInt(answer.substr(0, 3), code);
}

std::vector<std::string> CDDBLines(const std::string& text) { return SplitLines(text); }

std::string CDDBStatusLine(const std::string& answer) {
  std::string line = TrimText(CDDBValue(answer.substr(0, answer.find_first_of("\r\n"))));
  if (line.size() > 200) {
    // The cut counts bytes. If a two-byte character fills bytes 199 and 200, byte 200 is a
    // continuation byte, the cut moves back to 199 and the whole character goes.
    size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    line = line.substr(0, cut) + "...";
  }
  return line;
}

// ---- TCDDBConnect -------------------------------------------------------------------

TCDDBConnect::TCDDBConnect(TTocReader reader) : Reader(std::move(reader)) { FHTTP.Service = "CDDB server"; }

// Splits the command at each "+", encodes the pieces and joins them again. Empty pieces are kept,
// so the closing "+" of ReadEntry's command survives. A "+" that belongs to a word cannot be
// passed this way, as it would split the word. Server goes in unencoded, being an address already.
std::string TCDDBConnect::BuildRequestURL(const std::string& command) const {
  // Every word is encoded; the "+" between them stays the separator.
  std::string cmd;
  size_t start = 0;
  while (true) {
    size_t plus = command.find('+', start);
    cmd += CDDBUrlWord(command.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    if (plus == std::string::npos) break;
    cmd += '+';
    start = plus + 1;
  }
  return Server + "/cddb.cgi?cmd=" + cmd + "&hello=" + CDDBUrlWord(UserName) + "+" +
         CDDBUrlWord(HostName) + "+" + CDDBUrlWord(ClientName) + "+" +
         CDDBUrlWord(ClientVersion) + "&proto=6";
}

// Runs before every request, so a changed setting applies from the next command on. It overwrites
// these five fields if they were set through Http(); the time-outs, the cap and Progress are left
// alone.
void TCDDBConnect::ApplyConnectionSettings() {
  FHTTP.Port = Port;
  FHTTP.ProxyServer = ProxyServer;
  FHTTP.ProxyPort = ProxyPort;
  FHTTP.ProxyUsername = ProxyUsername;
  FHTTP.ProxyPassword = ProxyPassword;
}

std::string TCDDBConnect::SendCommand(const std::string& command) {
  std::string answer;
  struct TAfter {  // runs on every way out, as the exchange's clean-up
    TCDDBConnect& C;
    std::string& Answer;
    ~TAfter() {
      C.FHTTP.Disconnect();
      if (C.OnReceiveData) C.OnReceiveData(C, C.FLastCode, Answer);
    }
  } after{*this, answer};
  std::string url = BuildRequestURL(command);
  ApplyConnectionSettings();
  if (OnSendData) OnSendData(*this, url);
  answer = CDDBAnswerText(LookupExchange([&] { return FHTTP.Get(url); }, "The CDDB lookup was cancelled."));
  int code = 0;
  if (!CDDBStatusCode(answer, code))
    throw ECDDBError("The CDDB server's answer has no status code: '" + CutText(answer, 3) + "'.");
  FLastCode = code;
  return answer;
}

void TCDDBConnect::QueryDisc(char drive, int& code, std::string& answer) {
  std::string command;
  {
    // The inner block ends this object's life before the network exchange starts, so only the
    // copied values are used from there on.
    TCDInfo info(Reader);
    info.OpenDrive(drive);
    FDiscId = info.GetDiscIdText();
    FTrackCount = int32_t(info.GetTrackCount());
    FDiscSeconds = info.GetDiscLength();
    command = "cddb+query+" + FDiscId + "+" + std::to_string(FTrackCount);
    // Tracks count from 1. The command lists the disc id, the track count, each track's start in
    // frames and the disc's length in seconds, in that order.
    for (int32_t track = 1; track <= FTrackCount; ++track)
      command += "+" + std::to_string(MsfToFrames(info.GetTrackPosition(uint32_t(track))));
    command += "+" + std::to_string(FDiscSeconds);
  }
  answer = TrimText(SendCommand(command));
  code = FLastCode;
  // Only 200, a single exact match, is read at once. Any other answer goes back as it is, so that
  // the caller can pick from a list with CDDBMatches and call ReadEntry. After the read `code` is
  // still 200, while LastCode() gives the read's own code.
  if (code == 200) {
    size_t blank = answer.find(' ');
    answer = ReadEntry(blank == std::string::npos ? std::string() : answer.substr(blank + 1));
  }
}

// Takes a match line with or without its status code: "200 rock 7a0b4c0d Some Album" and "rock
// 7a0b4c0d Some Album" both send "cddb+read+rock+7a0b4c0d+".
std::string TCDDBConnect::ReadEntry(const std::string& matchLine) {
  std::string line = matchLine;
  if (line.compare(0, 3, "210") == 0 || line.compare(0, 3, "200") == 0)
    line = TrimText(line.substr(std::min<size_t>(3, line.size()), 999));
  size_t blank = line.find(' ');
  std::string category = blank == std::string::npos ? std::string() : line.substr(0, blank);
  std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
  blank = rest.find(' ');
  std::string discId = blank == std::string::npos ? std::string() : rest.substr(0, blank);
  SetReadResponse(SendCommand("cddb+read+" + category + "+" + discId + "+"));
  return FReadResponse;
}

// Sets the raw answer and its lines together. The getters read one or the other, so both must come
// from the same answer.
void TCDDBConnect::SetReadResponse(const std::string& answer) {
  FReadResponse = answer;
  FResponseLines = CDDBLines(FReadResponse);
}

// ---- The entry --------------------------------------------------------------------
// A read answer (xmcd format):
//   210 rock 7a0b4c0d CD database entry follows (until terminating `.')
//   # xmcd
//   DISCID=7a0b4c0d
//   DTITLE=Some Artist / Some Album
//   TTITLE0=First
//   TTITLE1=Second, a long title that the server split over two li
//   TTITLE1=nes
//   .
// A value too long for one line goes on in the next line with the same keyword.

namespace {

// `keyword` must be in upper case, because only the line's characters are converted. It is a test
// of the beginning alone: "TTITLE" fits "ttitle0=First" and every other track number.
bool HasKeyword(const std::string& line, const char* keyword) {
  size_t width = std::strlen(keyword);
  if (line.size() < width) return false;
  for (size_t i = 0; i < width; ++i)
    if (std::toupper(static_cast<unsigned char>(line[size_t(i)])) != keyword[i]) return false;
  return true;
}

// The value of a disc keyword: every line of it joined, so a value split over
// lines comes out whole, then its escapes decoded and controls blanked.
std::string DiscValue(const std::vector<std::string>& lines, const char* keyword) {
  std::string value;
  for (const std::string& line : lines) {
    size_t eq = line.find('=');
    if (eq == std::string::npos || !HasKeyword(line, keyword)) continue;
    value += line.substr(eq + 1);
  }
  // Decoding waits until the lines are joined, as a split may fall between a backslash and its
  // letter.
  return CDDBValue(value);
}

std::string DiscTitle(const std::vector<std::string>& lines) { return DiscValue(lines, "DTITLE"); }

// Artist and album split at " / ", the separator of the format; a title without
// it falls back to its first "/", and a title without any "/" is the album alone.
size_t TitleSplit(const std::string& title, size_t& width) {
  // `width` is the length of the separator found, to be skipped by the caller; it means nothing
  // when the result is npos. Looking for " / " first keeps "AC/DC / Live" from being split inside
  // the artist's name.
  size_t pos = title.find(" / ");
  width = 3;
  if (pos == std::string::npos) {
    pos = title.find('/');
    width = 1;
  }
  return pos;
}

}  // namespace

// Taken from the status line, not from the entry: "210 rock 7a0b4c0d CD database entry follows"
// gives "rock". The word must be followed by a blank, else the result is empty.
std::string TCDDBConnect::GetCategory() const {
  if (FResponseLines.empty()) return std::string();
  const std::string& first = FResponseLines[0];
  size_t blank = first.find(' ');
  if (blank == std::string::npos) return std::string();
  std::string rest = first.substr(blank + 1);
  size_t next = rest.find(' ');
  return next == std::string::npos ? std::string() : rest.substr(0, next);
}

std::string TCDDBConnect::GetArtist() const {
  std::string title = DiscTitle(FResponseLines);
  size_t width;
  size_t pos = TitleSplit(title, width);
  return pos == std::string::npos ? std::string() : TrimText(title.substr(0, pos));
}

std::string TCDDBConnect::GetAlbum() const {
  std::string title = DiscTitle(FResponseLines);
  size_t width;
  size_t pos = TitleSplit(title, width);
  // npos is handled apart because adding `width` to it would wrap round to a small position. For
  // "Some Artist / Some Album" the separator is at 11, and the album starts at 11 + 3 = 14.
  return TrimText(pos == std::string::npos ? title : title.substr(pos + width));
}

// Titles are listed in the order of their lines; the number in the keyword only tells whether a
// line continues the one before. A number missing from the entry therefore leaves no gap in the
// list.
void TCDDBConnect::GetTrackTitles(std::vector<std::string>& list) const {
  list.clear();
  std::string previous;
  for (const std::string& line : CDDBLines(FReadResponse)) {
    if (!HasKeyword(line, "TTITLE")) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The six characters of "TTITLE" have already matched, so "=" stands at position 6 or later
    // and `eq - 6` cannot wrap.
    std::string key = line.substr(6, eq - 6);
    std::string value = line.substr(eq + 1);
    // The test for an empty list matters for a first line "TTITLE=...": its key is empty like the
    // initial `previous`, and back() must not be called on an empty list.
    if (list.empty() || key != previous) {
      previous = key;
      list.push_back(value);
    } else {
      list.back() += value;
    }
  }
  // Escapes are decoded only now, when each title is complete.
  for (std::string& title : list) title = CDDBValue(title);
}

std::string TCDDBConnect::GetYear() const {
  std::string year = TrimText(DiscValue(FResponseLines, "DYEAR"));
  // "1987" and "87" pass; "1987-88" and "c. 1987" give an empty text rather than a part of it.
  bool digits = !year.empty() && year.size() <= 4 &&
                year.find_first_not_of("0123456789") == std::string::npos;
  return digits ? year : std::string();
}

std::string TCDDBConnect::GetGenre() const { return TrimText(DiscValue(FResponseLines, "DGENRE")); }
