// SPDX-License-Identifier: GPL-3.0-or-later
#include "cd/MusicBrainz.h"

#include <discid/discid.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "app/Platform.h"
#include "tags/TagFields.h"
#include "tags/TagText.h"

// ---- Disc id ------------------------------------------------------------------------

bool MusicBrainzDisc(const TCDToc& toc, std::string& discId, std::string& tocText) {
  // The two lists may differ in length. Entries past the shorter one have no start or no type and
  // are left out.
  const size_t count = std::min(toc.Starts.size(), toc.Audio.size());
  size_t last = count;  // tracks up to the last audio track
  while (last > 0 && !toc.Audio[last - 1]) --last;
  // The upper bound also keeps the array below in range: FirstTrack 1 with 12 tracks ends at track
  // 12, and track 99 is the last slot of `offsets`.
  if (last == 0 || toc.FirstTrack < 1 || toc.FirstTrack + int(last) - 1 > 99) return false;
  // Laid out as discid_put wants it: slot 0 holds the lead-out, slot n the start of track n. Slots
  // that belong to no track stay 0.
  int offsets[100] = {};
  // Data tracks after the audio are a second session, which begins 11400
  // sectors after the audio's lead-out.
  offsets[0] = last < count ? toc.Starts[last] - 11400 : toc.Leadout;
  // The starts go in with the lead-in's 150 sectors counted, as libdiscid expects. The track
  // number is the index, so a disc that begins at track 3 fills from slot 3.
  for (size_t i = 0; i < last; ++i) offsets[size_t(toc.FirstTrack) + i] = toc.Starts[i];
  // The handle owns the strings libdiscid returns, so they are copied into `discId` and `tocText`
  // before it is freed on return.
  std::unique_ptr<DiscId, void (*)(DiscId*)> disc(discid_new(), discid_free);
  if (!disc || !discid_put(disc.get(), toc.FirstTrack, toc.FirstTrack + int(last) - 1, offsets)) return false;
  discId = discid_get_id(disc.get());
  tocText = discid_get_toc_string(disc.get());
  // libdiscid puts blanks between the numbers, while the query wants pluses. LookupDisc later
  // counts these pluses to learn the number of tracks.
  std::replace(tocText.begin(), tocText.end(), ' ', '+');
  return !discId.empty();
}

std::string MusicBrainzDiscId(const TCDToc& toc) {
  std::string id, tocText;
  return MusicBrainzDisc(toc, id, tocText) ? id : std::string();
}

// ---- Answers --------------------------------------------------------------------------
// A discid answer (fmt=json), the parts taken:
//   {"releases": [{"id": "...", "title": "...", "date": "2003-05-01", "country": "GB",
//     "barcode": "...", "artist-credit": [{"name": "A", "joinphrase": " & ", "artist": {"id": "..."}}],
//     "release-group": {"id": "...", "first-release-date": "2001"},
//     "media": [{"position": 1, "format": "CD", "track-count": 12, "discs": [{"id": "..."}],
//       "tracks": [{"position": 1, "title": "...", "artist-credit": [...],
//                   "recording": {"id": "...", "artist-credit": [...]}}]}]}]}

namespace {

// Bounds of what an answer may make us keep.
constexpr int kMaxMedia = 100;
constexpr int kMaxTracks = 200;
constexpr int kMaxCredits = 20;

// Controls become blanks first, so that those at either end are trimmed too. The cut comes last
// and so measures the text that is kept. Anything but a JSON string gives nothing.
std::string Text(const QJsonValue& value, size_t maxBytes = kTagFieldMax) {
  if (!value.isString()) return std::string();
  return CutText(TrimText(BlankControls(value.toString().toStdString())), maxBytes);
}

// An id of the database (a UUID in its lower-case form), or nothing.
std::string Mbid(const QJsonValue& value) {
  // Cutting to 40 characters bounds the work on a huge value and still leaves one that is too long
  // longer than 36, so it is refused below.
  const std::string id = value.isString() ? value.toString().left(40).toStdString() : std::string();
  if (id.size() != 36) return std::string();
  for (size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Dashes must stand at 8, 13, 18 and 23, which gives groups of 8, 4, 4, 4 and 12 digits. The
    // casts matter because the character tests are undefined for negative values.
    if (dash ? id[i] != '-' : !std::isxdigit(static_cast<unsigned char>(id[i])) || std::isupper(static_cast<unsigned char>(id[i])))
      return std::string();
  }
  return id;
}

// The four digits a date begins with, or nothing.
std::string YearOf(const std::string& date) {
  // The search gives the place of the first non-digit: 4 for "2003-05-01", which passes, 3 for
  // "200?", which does not. A text of digits alone gives npos and passes as well.
  if (date.size() < 4 || date.find_first_not_of("0123456789") < 4) return std::string();
  return date.substr(0, 4);
}

int Number(const QJsonValue& value, int fallback) {
  // A value that is no number becomes -1 and fails the range test. The range is tested before the
  // conversion to int, so that cannot overflow, and a fraction such as 2.5 takes the fallback.
  const double n = value.toDouble(-1);
  return n >= 0 && n <= 100000 && n == double(int(n)) ? int(n) : fallback;
}

// Joins the credited names into one text and collects the artists' ids. Both results are emptied
// first, so nothing of an earlier call stays in them.
void Credit(const QJsonValue& value, std::string& name, std::vector<std::string>& ids) {
  name.clear();
  ids.clear();
  const QJsonArray credits = value.toArray();
  for (int i = 0; i < credits.size() && i < kMaxCredits; ++i) {
    const QJsonObject credit = credits[i].toObject();
    // The joining phrase is not trimmed, since its blanks part the names: "A", " & " and "B" make
    // "A & B".
    name += Text(credit["name"]) + BlankControls(credit["joinphrase"].toString().left(64).toStdString());
    const std::string id = Mbid(credit["artist"].toObject()["id"]);
    // An artist without a proper id is still named, so `ids` can be shorter than the list of names
    // and must not be paired with it by place.
    if (!id.empty()) ids.push_back(id);
  }
  name = CutText(TrimText(name), kTagFieldMax);
}

// Counts runs of neighbouring media of one format: CD, CD, DVD-Video gives "2×CD + DVD-Video", but
// CD, DVD-Video, CD stays three parts, as the order of the media is kept.
std::string Formats(const QJsonArray& media) {
  std::vector<std::pair<std::string, int>> runs;
  for (int i = 0; i < media.size() && i < kMaxMedia; ++i) {
    std::string format = Text(media[i].toObject()["format"], 40);
    if (format.empty()) format = "(unknown)";
    if (!runs.empty() && runs.back().first == format) ++runs.back().second;
    else runs.emplace_back(format, 1);
  }
  std::string out;
  for (const auto& run : runs) {
    if (!out.empty()) out += " + ";
    // The two bytes are the multiplication sign in UTF-8. A single medium of unknown format ends
    // as an empty text, two of them as "2×(unknown)".
    out += (run.second > 1 ? std::to_string(run.second) + "\xC3\x97" : std::string()) + run.first;
  }
  // A box of many media of changing formats would outrun the width of a text.
  return out == "(unknown)" ? std::string() : CutText(out, kTagFieldMax);
}

// The medium holding the disc: the one that lists its id, else the first of
// as many tracks as the disc has audio tracks; -1 when none.
int MediumOfDisc(const QJsonArray& media, const std::string& discId, int audioTracks) {
  // All media are searched for the id before any is judged by its tracks, so an earlier medium
  // with a fitting track count cannot win over the one that lists the disc.
  for (int i = 0; i < media.size() && i < kMaxMedia; ++i) {
    const QJsonArray discs = media[i].toObject()["discs"].toArray();
    for (int d = 0; d < discs.size() && d < kMaxMedia; ++d)
      if (!discId.empty() && discs[d].toObject()["id"].toString().toStdString() == discId) return i;
  }
  for (int i = 0; i < media.size() && i < kMaxMedia; ++i) {
    const QJsonObject medium = media[i].toObject();
    // Without a usable track-count the listed tracks are counted instead.
    if (Number(medium["track-count"], int(medium["tracks"].toArray().size())) == audioTracks) return i;
  }
  return -1;
}

}  // namespace

std::vector<TMusicBrainzRelease> MusicBrainzReleases(const std::string& json, const std::string& discId,
                                                     int audioTracks) {
  QJsonParseError error;
  // The bytes are not copied for the parser, so `json` must stay unchanged until it is done.
  const QJsonDocument doc =
      QJsonDocument::fromJson(QByteArray::fromRawData(json.data(), qsizetype(json.size())), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject())
    throw ECDDBError("The MusicBrainz server's answer could not be read (" +
                     (error.error != QJsonParseError::NoError ? error.errorString().toStdString()
                                                              : std::string("no JSON object")) +
                     ").");
  std::vector<TMusicBrainzRelease> releases;
  const QJsonArray list = doc.object()["releases"].toArray();
  // The limit counts releases kept. Those skipped for want of a fitting medium do not use it up.
  for (int r = 0; r < list.size() && releases.size() < kMaxCDDBMatches; ++r) {
    const QJsonObject release = list[r].toObject();
    const QJsonArray media = release["media"].toArray();
    const int medium = MediumOfDisc(media, discId, audioTracks);
    if (medium < 0) continue;
    TMusicBrainzRelease out;
    out.Id = Mbid(release["id"]);
    out.Title = Text(release["title"]);
    Credit(release["artist-credit"], out.Artist, out.ArtistIds);
    out.Date = Text(release["date"], 10);
    out.Year = YearOf(out.Date);
    out.Country = Text(release["country"], 8);
    out.Barcode = Text(release["barcode"], 32);
    const QJsonObject group = release["release-group"].toObject();
    out.ReleaseGroupId = Mbid(group["id"]);
    out.FirstYear = YearOf(Text(group["first-release-date"], 10));
    if (out.FirstYear.empty()) out.FirstYear = out.Year;
    out.Formats = Formats(media);
    out.HasFront = release["cover-art-archive"].toObject()["front"].toBool();
    const QJsonObject disc = media[medium].toObject();
    out.DiscNumber = Number(disc["position"], medium + 1);
    // Number lets 0 and values up to 100000 through, so the range is narrowed here. The medium's
    // place in the list, counted from 1, stands in.
    if (out.DiscNumber < 1 || out.DiscNumber > 999) out.DiscNumber = medium + 1;
    out.DiscTotal = int(std::min<qsizetype>(media.size(), 999));
    const QJsonArray tracks = disc["tracks"].toArray();
    out.TrackTotal = std::min(Number(disc["track-count"], int(tracks.size())), 999);
    for (int t = 0; t < tracks.size() && t < kMaxTracks; ++t) {
      const QJsonObject track = tracks[t].toObject();
      const QJsonObject recording = track["recording"].toObject();
      TMusicBrainzTrack one;
      one.Position = Number(track["position"], t + 1);
      // A track skipped here leaves a hole in the list, so a track must be found by its Position
      // and not by its place in `Tracks`.
      if (one.Position < 1 || one.Position > 99) continue;
      one.Title = Text(track["title"]);
      if (one.Title.empty()) one.Title = Text(recording["title"]);
      // A compilation credits each track; else the recording or the release does.
      Credit(track["artist-credit"], one.Artist, one.ArtistIds);
      // Credit empties the ids as well, so the ids always come from the same source as the name.
      if (one.Artist.empty()) Credit(recording["artist-credit"], one.Artist, one.ArtistIds);
      if (one.Artist.empty()) {
        one.Artist = out.Artist;
        one.ArtistIds = out.ArtistIds;
      }
      one.RecordingId = Mbid(recording["id"]);
      out.Tracks.push_back(std::move(one));
    }
    releases.push_back(std::move(out));
  }
  return releases;
}

std::string MusicBrainzReleaseTitle(const TMusicBrainzRelease& release) {
  std::string details;
  // Empty parts bring no comma: without a country the details read "(2003, CD)", and without any
  // part the brackets go too.
  for (const std::string* part : {&release.Year, &release.Country, &release.Formats})
    if (!part->empty()) details += (details.empty() ? "" : ", ") + *part;
  return release.Artist + " / " + release.Title + (details.empty() ? std::string() : " (" + details + ")");
}

// ---- The client ---------------------------------------------------------------------

namespace {

// The one clock all clients share. `Lock` guards both `Last` and `Second`.
struct TRequestClock {
  std::mutex Lock;
  std::chrono::steady_clock::time_point Last{};  // of the latest request; the next comes a second later
  std::chrono::milliseconds Second{TMusicBrainzClient::kRequestIntervalMs};
};

TRequestClock& RequestClock() {
  static TRequestClock clock;
  return clock;
}

}  // namespace

void TMusicBrainzClient::SetWaitSecond(std::chrono::milliseconds second) {
  TRequestClock& clock = RequestClock();
  std::lock_guard<std::mutex> hold(clock.Lock);
  // At least a millisecond, so that the spacing and the retry wait never shrink to nothing.
  clock.Second = std::max(second, std::chrono::milliseconds(1));
}

TMusicBrainzClient::TMusicBrainzClient() {
  FHTTP.Service = "MusicBrainz server";
  FHTTP.Port = 0;  // the server's URL names its port
  // The service asks every program to name itself, its version and a contact.
  FHTTP.UserAgent = std::string("Wavemill2003/") + ProgramVersion() + " ( wavemill@wavemill.example )";
}

void TMusicBrainzClient::Wait(long milliseconds) {
  // A wait of zero or less ends at once, without asking Progress.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < until) {
    if (FHTTP.Progress && !FHTTP.Progress()) throw ECDDBCancelled("The MusicBrainz lookup was cancelled.");
    // Short naps let a cancel take effect within about 40 ms. The last nap is cut to the time
    // left.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(40), until - std::chrono::steady_clock::now()));
  }
}

THttpAnswer TMusicBrainzClient::Request(const std::string& pathAndQuery) {
  // Runs twice at most: the second answer is returned or, when it is a 503 again, thrown.
  for (int attempt = 0;; ++attempt) {
    std::chrono::steady_clock::time_point at;
    std::chrono::milliseconds second;
    {  // each request takes the next free second
      TRequestClock& clock = RequestClock();
      std::lock_guard<std::mutex> hold(clock.Lock);
      second = clock.Second;
      // The slot is booked under the lock and waited for outside it, so clients queue without
      // blocking each other. With `Last` at 10.0 s, two requests made at 10.2 s get 11.0 s and
      // 12.0 s.
      at = std::max(clock.Last + second, std::chrono::steady_clock::now());
      clock.Last = at;
    }
    Wait(long(std::chrono::duration_cast<std::chrono::milliseconds>(at - std::chrono::steady_clock::now()).count()));
    THttpAnswer answer =
        LookupExchange([&] { return FHTTP.Fetch(Server + pathAndQuery); }, "The MusicBrainz lookup was cancelled.");
    if (answer.Status != 503) return answer;
    if (attempt > 0)
      throw ECDDBError("The MusicBrainz server is busy: it turned the lookup away twice (HTTP status 503). "
                       "Please try again later.");
    // A Retry-After of 0 waits one second, 120 waits ten. The next round books a new slot on the
    // clock besides.
    Wait(std::clamp(answer.RetryAfterSeconds, 1L, kMaxRetryAfterSeconds) * long(second.count()));
  }
}

std::vector<TMusicBrainzRelease> TMusicBrainzClient::LookupDisc(const TCDToc& toc) {
  // Emptied first, so that DiscId() does not name the disc of an earlier lookup when this table
  // makes no id.
  FDiscId.clear();
  std::string tocText;
  if (!MusicBrainzDisc(toc, FDiscId, tocText)) return {};
  // The text is first, last, lead-out and one offset per track, so n tracks have n + 2 pluses:
  // "1+3+L+a+b+c" has five and gives 3.
  const int tracks = int(std::count(tocText.begin(), tocText.end(), '+')) - 2;
  // Release groups give the first release's year and the group's id.
  const std::string inc = "inc=artist-credits+recordings+release-groups&fmt=json";
  auto failed = [](const THttpAnswer& a) {
    return ECDDBError("The MusicBrainz server answered with HTTP status " + std::to_string(a.Status) + ".");
  };
  THttpAnswer answer = Request("/ws/2/discid/" + FDiscId + "?" + inc);
  if (answer.Status >= 200 && answer.Status <= 299) {
    std::vector<TMusicBrainzRelease> releases = MusicBrainzReleases(answer.Body, FDiscId, tracks);
    // A good answer without a fitting release goes on to the second query, just as a 404 does.
    if (!releases.empty()) return releases;
  } else if (answer.Status != 404) {
    throw failed(answer);
  }
  // An unknown id: releases whose table of contents comes close.
  answer = Request("/ws/2/discid/-?toc=" + tocText + "&" + inc);
  // Here a 404 means that nothing comes close, which is an empty result and no error.
  if (answer.Status == 404) return {};
  if (answer.Status < 200 || answer.Status > 299) throw failed(answer);
  return MusicBrainzReleases(answer.Body, FDiscId, tracks);
}
