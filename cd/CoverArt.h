// SPDX-License-Identifier: GPL-3.0-or-later
// The front cover of a MusicBrainz release from the Cover Art Archive, and what
// became of it for the disc, which the rip's log and its cover.jpg take up.
#pragma once

#include <functional>
#include <string>

#include "tags/TagFields.h"

constexpr const char* kDefaultCoverArtServer = "https://coverartarchive.org";
// The side of the front fetched, in pixels, in wavemill.conf: 500 or 1200.
constexpr const char* kCoverSizeKey = "cd/coverSize";
int CoverSizeSetting();  // 500 unless the setting says 1200
// The largest cover taken, as the largest picture any file takes.
constexpr size_t kMaxCoverBytes = size_t(kTagPictureMax);

// base + "/release/<id>/front-<size>", base WAVEMILL_COVERART_SERVER or the
// archive's; empty unless `releaseId` is a MusicBrainz id.
std::string CoverArtUrl(const std::string& releaseId, int size);

// Fetches the release's front (redirects followed). Found: `picture` holds it
// (a JPEG or PNG, as a front cover); NotFound: the archive has none (404);
// Failed: no answer or no picture (`error` says why).
enum class TCoverFetch { Found, NotFound, Failed };
TCoverFetch FetchFrontCover(const std::string& releaseId, int size, const std::string& userAgent,
                            TTagPicture& picture, std::string& error, const std::function<bool()>& goOn = nullptr);

// What the last lookup of a disc (by its MusicBrainz disc id) got of its
// cover: the picture when one came, and the log's line.
struct TDiscCover {
  std::string DiscId;
  TTagPicture Picture;
  std::string Line;  // "Cover: ..."
};
void NoteDiscCover(const TDiscCover& cover);
// The note of the disc `discId`; an empty one when the last lookup was of another.
TDiscCover DiscCoverOf(const std::string& discId);
