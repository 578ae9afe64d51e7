// SPDX-License-Identifier: GPL-3.0-or-later
#include "cd/CoverArt.h"

#include <cctype>
#include <cstdlib>
#include <mutex>

#include "app/ExtraSettings.h"
#include "app/common.h"
#include "app/HttpClient.h"
#include "tags/TagExtras.h"

// Builds the address of a release's front cover, downloads and checks the picture, and holds the
// last disc's result in one note shared across threads. FetchFrontCover goes through CoverArtUrl,
// so a malformed id fails before any request is made. NoteDiscCover replaces the note whole, and
// DiscCoverOf hands it out only for the same disc id.
int CoverSizeSetting() { return TrimText(CutText(ReadExtraSetting(kCoverSizeKey, "500"), 8)) == "1200" ? 1200 : 500; }

std::string CoverArtUrl(const std::string& releaseId, int size) {
  if (releaseId.size() != 36) return std::string();
  for (size_t i = 0; i < releaseId.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The cast matters: std::isxdigit is undefined for a negative char.
    if (dash ? releaseId[i] != '-' : !std::isxdigit(static_cast<unsigned char>(releaseId[i]))) return std::string();
  }
  const std::string base = ServerBase("WAVEMILL_COVERART_SERVER", kDefaultCoverArtServer);
  return base + "/release/" + releaseId + "/front-" + std::to_string(size == 1200 ? 1200 : 500);
}

TCoverFetch FetchFrontCover(const std::string& releaseId, int size, const std::string& userAgent,
                            TTagPicture& picture, std::string& error, const std::function<bool()>& goOn) {
  const std::string url = CoverArtUrl(releaseId, size);
  if (url.empty()) {
    error = "no release id";
    return TCoverFetch::Failed;
  }
  THttpClient http;
  http.Service = "Cover Art Archive";
  http.UserAgent = userAgent;
  http.Port = 0;  // the URL's own
  http.ConnectTimeoutMs = 10000;
  http.TimeoutMs = 60000;
  http.MaxAnswerBytes = kMaxCoverBytes;
  http.Progress = goOn;
  std::string data;
  try {
    data = http.Get(url);
  } catch (const EHttpError& e) {
    if (http.Status == 404) return TCoverFetch::NotFound;
    error = e.what();
    return TCoverFetch::Failed;
  }
  const std::string mime = PictureMimeOf(data);
  // The type is judged from the data itself, so an error page sent as a successful answer is
  // turned down here.
  if (mime != "image/jpeg" && mime != "image/png") {
    error = "the answer is no JPEG or PNG picture";
    return TCoverFetch::Failed;
  }
  // Clears what the caller's picture held before, so no old field survives beside the new data.
  picture = TTagPicture();
  picture.MimeType = mime;
  picture.Data = std::move(data);
  picture.Type = 3;  // the front cover
  return TCoverFetch::Found;
}

namespace {
std::mutex& NoteLock() {
  static std::mutex lock;
  return lock;
}
TDiscCover& Note() {
  static TDiscCover note;
  return note;
}
}  // namespace

void NoteDiscCover(const TDiscCover& cover) {
  std::lock_guard<std::mutex> hold(NoteLock());
  Note() = cover;
}

TDiscCover DiscCoverOf(const std::string& discId) {
  std::lock_guard<std::mutex> hold(NoteLock());
  // The copy is made while the lock is held. An empty id is refused because it would match the
  // note's initial state.
  return !discId.empty() && Note().DiscId == discId ? Note() : TDiscCover();
}
