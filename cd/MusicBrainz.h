// SPDX-License-Identifier: GPL-3.0-or-later
// MusicBrainz: the disc id of a table of contents, the lookup of the releases
// that hold the disc (by its id, else by its table of contents) and what such
// a release names: album, artists, year, track titles and the ids taggers use.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "audio/BASSCD.h"
#include "cd/CDDBConnect.h"

constexpr const char* kDefaultMusicBrainzServer = "https://musicbrainz.org";

// A track of the medium that holds the disc.
struct TMusicBrainzTrack {
  int Position = 0;  // on its medium, counted from 1: track index Position - 1 of the disc
  std::string Title;
  std::string Artist;  // its artist credit as written, joining phrases included
  std::vector<std::string> ArtistIds;
  std::string RecordingId;
};

// A release that holds the disc, with the medium it is on.
struct TMusicBrainzRelease {
  std::string Id, Title, Artist, Date, Country, Barcode, ReleaseGroupId;
  std::vector<std::string> ArtistIds;
  std::string Year;       // of the release itself
  std::string FirstYear;  // of its release group's first release; else Year
  std::string Formats;    // of its media: "CD", "2×CD", "CD + DVD-Video"
  int DiscNumber = 0;     // the medium holding the disc, counted from 1
  int DiscTotal = 0;      // media of the release
  int TrackTotal = 0;     // tracks of that medium
  std::vector<TMusicBrainzTrack> Tracks;
  bool HasFront = false;  // the Cover Art Archive holds its front cover
};

// The disc id and the table of contents ("first+last+lead-out+offsets...") of the
// disc's audio: an enhanced CD's data session is left out, its audio ending
// 11400 sectors before the data track. False when the table makes no disc id.
bool MusicBrainzDisc(const TCDToc& toc, std::string& discId, std::string& tocText);
// The disc id alone, or nothing.
std::string MusicBrainzDiscId(const TCDToc& toc);

// The releases of a discid answer (JSON): each with the medium that holds
// `discId`, else (an answer to a table-of-contents query) its first medium of
// `audioTracks` tracks; releases without one are left out, at most
// kMaxCDDBMatches are taken. Every text is cleaned of controls and cut to
// kTagFieldMax bytes, ids are taken only in their own form. Throws ECDDBError
// for an answer that is no JSON object.
std::vector<TMusicBrainzRelease> MusicBrainzReleases(const std::string& json, const std::string& discId,
                                                     int audioTracks);

// A release as the user picks it: "Artist / Album (year, country, format)".
std::string MusicBrainzReleaseTitle(const TMusicBrainzRelease& release);

class TMusicBrainzClient {
public:
  TMusicBrainzClient();
  std::string Server = kDefaultMusicBrainzServer;  // scheme and host, no "/" at its end
  // The wait before retrying an answer 503 is the server's Retry-After, at
  // least one second and at most kMaxRetryAfterSeconds.
  static constexpr long kMaxRetryAfterSeconds = 10;
  // The service asks for at most one request a second from a program; this
  // holds across clients.
  static constexpr long kRequestIntervalMs = 1000;
  // The second the waits above are counted in, for every client. The program
  // never changes it; tests shorten it so that their many exchanges take
  // little time (one of them keeps the real second and shows the spacing).
  static void SetWaitSecond(std::chrono::milliseconds second);

  // Releases that hold the disc: looked up by its disc id, then, when the id
  // is unknown, by its table of contents. None when the table makes no disc id
  // or nothing matches. Throws ECDDBError when an exchange fails or an answer
  // cannot be read; an answer 503 is retried once, after the time the server asks.
  std::vector<TMusicBrainzRelease> LookupDisc(const TCDToc& toc);
  const std::string& DiscId() const { return FDiscId; }
  // The transport: its Progress ends waits and exchanges alike.
  THttpClient& Http() { return FHTTP; }

private:
  THttpAnswer Request(const std::string& pathAndQuery);
  void Wait(long milliseconds);

  THttpClient FHTTP;
  std::string FDiscId;
};
