// SPDX-License-Identifier: GPL-3.0-or-later
// CDDB client over HTTP: queries a server for the disc in a drive, reads the
// matching entry and hands out its category, artist, album and track titles.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/HttpClient.h"
#include "cd/CDInfo.h"

// The CDDB server's HTTP endpoint, port 80. gnudb.gnudb.org carries on the
// public freedb database and still serves the classic CGI at /~cddb/cddb.cgi.
constexpr const char* kDefaultCDDBServer = "http://gnudb.gnudb.org/~cddb";

// A failed lookup (transport, HTTP status, an answer too large or without a code).
class ECDDBError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A lookup that the user ended.
class ECDDBCancelled : public ECDDBError {
public:
  using ECDDBError::ECDDBError;
};

// An exchange of a lookup: the HTTP client's failures pass out as the
// lookup's, with the client's text; a cancelled one as ECDDBCancelled(`cancelled`).
template <class TExchange>
auto LookupExchange(TExchange&& exchange, const char* cancelled) -> decltype(exchange()) {
  try {
    return exchange();
  } catch (const EHttpCancelled&) {
    throw ECDDBCancelled(cancelled);
  } catch (const EHttpError& e) {
    throw ECDDBError(e.what());
  }
}

class TCDDBConnect {
public:
  using TDataEvent = std::function<void(TCDDBConnect& sender, const std::string& data)>;
  using TDataReceiveEvent =
      std::function<void(TCDDBConnect& sender, int code, const std::string& data)>;

  explicit TCDDBConnect(TTocReader reader = ReadDriveToc);
  virtual ~TCDDBConnect() = default;

  std::string ComponentVersion() const { return "1.03 - 24/12/2002"; }
  std::string UserName = "Unknown";
  std::string HostName = "Unknown";
  std::string ClientName = "Unknown";
  std::string ClientVersion = "1.0";
  std::string Server = kDefaultCDDBServer;
  int Port = 8880;
  std::string ProxyServer;
  int ProxyPort = 80;
  std::string ProxyPassword;
  std::string ProxyUsername;
  TDataEvent OnSendData;
  TDataReceiveEvent OnReceiveData;

  // Query for the disc in a drive and, on code 200, the read of the match.
  void QueryDisc(char drive, int& code, std::string& answer);
  std::string ReadEntry(const std::string& line);
  // One exchange; `command` is CDDB words joined by "+". Sets the last code.
  std::string SendCommand(const std::string& command);
  std::string BuildRequestURL(const std::string& command) const;
  virtual void ApplyConnectionSettings();

  std::string GetCategory() const;
  std::string GetArtist() const;
  std::string GetAlbum() const;
  void GetTrackTitles(std::vector<std::string>& list) const;
  // DYEAR when it is a year (up to four digits), else empty; DGENRE as written.
  std::string GetYear() const;
  std::string GetGenre() const;

  // Takes `answer` as the last read's answer, as ReadEntry does with the server's.
  void SetReadResponse(const std::string& answer);

  int LastCode() const { return FLastCode; }
  const std::string& ReadAnswer() const { return FReadResponse; }
  const std::string& DiscIdText() const { return FDiscId; }
  // The transport, for its time-outs and answer cap.
  THttpClient& Http() { return FHTTP; }

private:
  TTocReader Reader;
  THttpClient FHTTP;
  std::string FDiscId;
  int32_t FTrackCount = 0;
  int32_t FDiscSeconds = 0;
  int32_t FLastCode = 0;
  std::string FReadResponse;
  std::vector<std::string> FResponseLines;
};

// Text of a CDDB answer: kept when it is valid UTF-8; else, when a detector of
// encodings finds another script's code page (GB18030, Shift JIS, Big5,
// EUC-KR, Windows-1251, KOI8-R, Greek, Hebrew, ...) and the bytes convert
// without fault, read in that; else read as Windows-1252.
std::string CDDBAnswerText(const std::string& bytes);
// A value of an entry as shown: the escapes \n, \t and \\ decoded, then every
// control character (NUL, C0, DEL, C1) a blank.
std::string CDDBValue(const std::string& raw);
// Every control character (NUL, C0, DEL, C1) of a UTF-8 text a blank.
std::string BlankControls(const std::string& text);
// False for a title that is empty or holds only blanks and dots: no file name.
bool IsUsableTitle(const std::string& title);
// The match lines ("category discid title") of a 210 or 211 answer, at most
// kMaxCDDBMatches of them.
constexpr size_t kMaxCDDBMatches = 100;
std::vector<std::string> CDDBMatches(const std::string& answer);
// A match line as the user picks it: its title, then its category in brackets.
std::string CDDBMatchTitle(const std::string& match);
// The first line of an answer, as a message shows it: cleaned and cut short.
std::string CDDBStatusLine(const std::string& answer);
// The status code an answer begins with: three digits; false when there is none.
bool CDDBStatusCode(const std::string& answer, int& code);
// A word of a request URL: every character but letters, digits and "-._~"
// percent-encoded, so that no text can end the word, the parameter or the query.
std::string CDDBUrlWord(const std::string& word);
// Lines of an answer; a line ends at CR LF, CR or LF.
std::vector<std::string> CDDBLines(const std::string& text);
