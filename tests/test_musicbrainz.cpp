// SPDX-License-Identifier: GPL-3.0-or-later
// MusicBrainz names of CD tracks: the disc id, the lookup against the test
// server on 127.0.0.1 (tests/cddb_server.py) answering JSON built here, and
// what the items of the drive get from the release.
#include <gtest/gtest.h>

#include <discid/discid.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "app/ExtraSettings.h"
#include "audio/BASSCD.h"
#include "cd/CDDBConnect.h"
#include "cd/CDTracks.h"
#include "cd/CoverArt.h"
#include "cd/RipLog.h"
#include "cd/MusicBrainz.h"
#include "convert/Convert.h"
#include "tests/TestSupport.h"
#include "tests/test_cd_images.h"

namespace {

// The disc id as the service defines it, written out here on its own: SHA-1 of
// the first and last track number and 100 offsets (lead-out first) in upper-case
// hex, in base64 with "._-" for "+/=".
std::string ExpectedDiscId(int first, int last, int leadout, const std::vector<int>& starts) {
  char hex[16];
  std::string text;
  std::snprintf(hex, sizeof hex, "%02X%02X%08X", first, last, leadout);
  text += hex;
  for (size_t i = 0; i < 99; ++i) {
    std::snprintf(hex, sizeof hex, "%08X", i < starts.size() ? starts[i] : 0);
    text += hex;
  }
  std::string id = QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha1)
                       .toBase64()
                       .toStdString();
  for (char& c : id) c = c == '+' ? '.' : c == '/' ? '_' : c == '=' ? '-' : c;
  return id;
}

// An id of the database: a UUID made from a number.
std::string Uuid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// JSON of the answers, as the service writes them.
std::string Credit(const std::vector<std::pair<std::string, int>>& artists) {
  std::string out = "[";
  for (size_t i = 0; i < artists.size(); ++i)
    out += std::string(i ? ", " : "") + "{\"name\": " + JsonString(artists[i].first) + ", \"joinphrase\": " +
           JsonString(i + 1 < artists.size() ? " & " : "") + ", \"artist\": {\"id\": \"" +
           Uuid(artists[i].second) + "\", \"name\": " + JsonString(artists[i].first) + "}}";
  return out + "]";
}
// Tracks titled "<prefix> 1", "<prefix> 2", ... with recordings 100 + position;
// `credits` gives each its own artist (a compilation).
std::string Medium(int position, const std::string& format, const std::string& discId, int tracks,
                   const std::string& prefix, const std::vector<std::string>& credits = {}) {
  std::string list;
  for (int t = 1; t <= tracks; ++t) {
    const std::string credit = size_t(t - 1) < credits.size() ? ", \"artist-credit\": " + credits[size_t(t - 1)] : "";
    list += std::string(t > 1 ? ", " : "") + "{\"id\": \"" + Uuid(500 + t) + "\", \"position\": " +
            std::to_string(t) + ", \"number\": \"" + std::to_string(t) + "\", \"title\": " +
            JsonString(prefix + " " + std::to_string(t)) + credit + ", \"recording\": {\"id\": \"" +
            Uuid(100 * position + t) + "\", \"title\": \"r\"}}";
  }
  return "{\"position\": " + std::to_string(position) + ", \"format\": \"" + format +
         "\", \"track-count\": " + std::to_string(tracks) + ", \"discs\": [{\"id\": \"" + discId +
         "\", \"sectors\": 825}], \"tracks\": [" + list + "]}";
}
std::string Release(int id, const std::string& title, const std::string& credit, const std::string& date,
                    const std::string& country, const std::string& barcode, const std::string& firstDate,
                    const std::vector<std::string>& media) {
  std::string list;
  for (const std::string& m : media) list += (list.empty() ? "" : ", ") + m;
  return "{\"id\": \"" + Uuid(id) + "\", \"title\": " + JsonString(title) + ", \"artist-credit\": " + credit +
         ", \"date\": \"" + date + "\", \"country\": \"" + country + "\", \"barcode\": " +
         (barcode.empty() ? "null" : JsonString(barcode)) + ", \"release-group\": {\"id\": \"" + Uuid(id + 1000) +
         "\", \"first-release-date\": \"" + firstDate + "\"}, \"media\": [" + list + "]}";
}
std::string Releases(const std::vector<std::string>& releases) {
  std::string list;
  for (const std::string& r : releases) list += (list.empty() ? "" : ", ") + r;
  return "{\"releases\": [" + list + "]}";
}

// Further tags of an item, its values of one name joined by ",".
std::string Extra(const TListItem& item, const std::string& name) {
  std::string out;
  for (const auto& e : item.Extras)
    if (e.first == name) out += (out.empty() ? "" : ",") + e.second;
  return out;
}

// The tags of a file as ffprobe reads them (names in lower case, the
// container's first, then the audio stream's).
std::map<std::string, std::string> ProbedTags(const std::string& path) {
  const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(Capture(
                                                       "ffprobe -v error -show_format -show_streams -of json " +
                                                       Quote(path))))
                               .object();
  std::map<std::string, std::string> tags;
  const QJsonObject stream = root["streams"].toArray().at(0).toObject();
  for (const QJsonObject& part : {root["format"].toObject()["tags"].toObject(), stream["tags"].toObject()})
    for (auto it = part.begin(); it != part.end(); ++it)
      tags.emplace(it.key().toLower().toStdString(), it.value().toString().toStdString());
  return tags;
}

// The client's second in these tests: their exchanges wait little.
constexpr std::chrono::milliseconds kTestSecond(20);

// Counts the client's waits in `second` while it lives, in the tests' second after.
struct TWaitSecond {
  explicit TWaitSecond(std::chrono::milliseconds second) { TMusicBrainzClient::SetWaitSecond(second); }
  ~TWaitSecond() { TMusicBrainzClient::SetWaitSecond(kTestSecond); }
};

class MusicBrainz : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    TMusicBrainzClient::SetWaitSecond(kTestSecond);
    Home = new TTempHome;
    Server = new TTestServer(Home->Path());
    ASSERT_GT(Server->Port, 0) << "the test server did not start";
    const std::string base = Server->Base();
    Disc = MakeDiscImage(Home->Path(), "disc", {{true, 150}, {true, 300}, {true, 225}});
    Other = MakeDiscImage(Home->Path(), "other", {{true, 150}});
    setenv("WAVEMILL_CD_IMAGES", (Disc.Cue + ":" + Other.Cue).c_str(), 1);
    setenv("WAVEMILL_MUSICBRAINZ_SERVER", (base + "/").c_str(), 1);
    setenv("WAVEMILL_CDDB_SERVER", (base + "/~cddb").c_str(), 1);
    setenv("WAVEMILL_COVERART_SERVER", base.c_str(), 1);
    DiscId = ExpectedDiscId(1, 3, Disc.LeadoutLba, Disc.Lba);
  }
  static void TearDownTestSuite() {
    TMusicBrainzClient::SetWaitSecond(std::chrono::milliseconds(TMusicBrainzClient::kRequestIntervalMs));
    delete Server;
    unsetenv("WAVEMILL_CD_IMAGES");
    unsetenv("WAVEMILL_MUSICBRAINZ_SERVER");
    unsetenv("WAVEMILL_CDDB_SERVER");
    unsetenv("WAVEMILL_COVERART_SERVER");
    delete Home;
  }
  void SetUp() override {
    std::remove((*Home / "requests.log").c_str());
    std::remove((*Home / "agents.log").c_str());
    Settings().CDDBAccess = 1;
  }

  static void Answer(const std::string& json) { WriteFileText(*Home / "answers.json", json); }
  static std::vector<std::string> Requests() { return FileLines(*Home / "requests.log"); }
  // The disc's three tracks and the other drive's one, listed without a lookup.
  static std::vector<TListItem> ListDisc() { return ListDrivesWithoutLookup({0, 1}); }

  static TTempHome* Home;
  static TTestServer* Server;
  static TDiscImage Disc, Other;
  static std::string DiscId;
};
TTempHome* MusicBrainz::Home = nullptr;
TTestServer* MusicBrainz::Server = nullptr;
TDiscImage MusicBrainz::Disc, MusicBrainz::Other;
std::string MusicBrainz::DiscId;

const std::string kInc = "inc=artist-credits+recordings+release-groups&fmt=json";

}  // namespace

// The disc id and table of contents of a disc, and of an enhanced CD, whose
// data session is left out as the service asks.
TEST_F(MusicBrainz, DiscIdOfTheAudio) {
  TTempHome home;
  const TDiscImage plus = MakeDiscImage(home.Path(), "plus", {{true, 300}, {true, 250}, {false, 400}});
  const int drive = FindCDDrive(plus.Cue);
  ASSERT_GE(drive, 0);
  struct {
    int drive;
    std::string id, toc;
  } cases[] = {
      {0, DiscId, "1+3+825+150+300+600"},
      {drive, ExpectedDiscId(1, 2, 700, {150, 450}), "1+2+700+150+450"},
  };
  for (const auto& c : cases) {
    TCDToc toc;
    ASSERT_EQ(CDReadToc(uint32_t(c.drive), toc), TCDTocResult::Ok);
    std::string id, text;
    ASSERT_TRUE(MusicBrainzDisc(toc, id, text));
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(text, c.toc);
  }
  TCDToc data;
  data.Starts = {150};
  data.Audio = {false};
  data.Leadout = 900;
  std::string id, text;
  EXPECT_FALSE(MusicBrainzDisc(data, id, text));  // no audio, no id
}

// A disc whose first track is not 1: the offsets sit at their track numbers,
// and the rip log's id is the lookup's id.
TEST_F(MusicBrainz, DiscIdOfADiscNotStartingAtTrackOne) {
  struct {
    int first;
    std::vector<int32_t> starts;
    std::vector<bool> audio;
    int leadout, audioEnd;
    std::string toc;
  } cases[] = {
      {3, {150, 20000}, {true, true}, 40000, 40000, "3+4+40000+150+20000"},
      {2, {150, 9000, 30000}, {true, true, false}, 50000, 30000 - 11400, "2+3+18600+150+9000"},
  };
  for (const auto& c : cases) {
    TCDToc toc;
    toc.FirstTrack = c.first;
    toc.Starts = c.starts;
    toc.Audio = c.audio;
    toc.Leadout = c.leadout;
    const int last = c.first + 1;
    std::vector<int> byNumber(size_t(last), 0);
    int offsets[100] = {};
    offsets[0] = c.audioEnd;
    for (int t = c.first; t <= last; ++t) offsets[t] = byNumber[size_t(t - 1)] = c.starts[size_t(t - c.first)];
    ::DiscId* d = discid_new();
    ASSERT_TRUE(discid_put(d, c.first, last, offsets));
    const std::string libraryId = discid_get_id(d);
    discid_free(d);
    EXPECT_EQ(libraryId, ExpectedDiscId(c.first, last, c.audioEnd, byNumber));

    std::string id, text;
    ASSERT_TRUE(MusicBrainzDisc(toc, id, text));
    EXPECT_EQ(id, libraryId);
    EXPECT_EQ(text, c.toc);
    EXPECT_EQ(MusicBrainzDiscId(toc), libraryId);  // the id the rip log writes
  }
}

// Answers of the service, one case each: what the drive's items are named and
// tagged, and which requests went out.
TEST_F(MusicBrainz, ReleasesNameTheDrivesTracks) {
  const std::string band = Credit({{"The Band", 1}});
  const std::string one = Release(10, "First Album", band, "2003-05-01", "GB", "5012345678900", "2001-02-03",
                                  {Medium(1, "CD", DiscId, 3, "Song")});
  const std::string twoDiscs = Release(20, "Double", band, "2004", "US", "", "2004",
                                       {Medium(1, "CD", "otherdiscid", 4, "Side A"), Medium(2, "CD", DiscId, 3, "Side B")});
  const std::string compilation = Release(
      30, "Hits", Credit({{"Various Artists", 9}}), "1999-01-01", "DE", "", "1999",
      {Medium(1, "CD", DiscId, 3, "Hit",
              {Credit({{"Ann", 31}}), Credit({{"Bob", 32}, {"Cy", 33}}), Credit({{"Dee", 34}})})});
  const std::string byToc = Release(40, "Close", band, "2010", "XE", "", "2010", {Medium(1, "CD", "another", 3, "Near")});
  struct {
    const char* name;
    std::string answers;
    int choice;                   // what the user picks when asked
    std::vector<std::string> offered;  // the choice offered, none when nothing is asked
    std::vector<std::string> captions;
    const char* album;
    std::vector<std::string> artists;
    const char* year;
    std::vector<std::pair<std::string, std::string>> extras;  // of the second track
    size_t requests;
  } cases[] = {
      {"one release", "{\"discid\": {\"json\": " + Releases({one}) + "}}", 0, {},
       {"Song 1", "Song 2", "Song 3"}, "First Album", {"The Band", "The Band", "The Band"}, "2001",
       {{"TRACKTOTAL", "3"}, {"DISCNUMBER", ""}, {"DISCTOTAL", ""}, {"ALBUMARTIST", "The Band"},
        {"MUSICBRAINZ_ALBUMID", Uuid(10)}, {"MUSICBRAINZ_RELEASEGROUPID", Uuid(1010)},
        {"MUSICBRAINZ_TRACKID", Uuid(102)}, {"MUSICBRAINZ_ARTISTID", Uuid(1)},
        {"MUSICBRAINZ_ALBUMARTISTID", Uuid(1)}, {"MUSICBRAINZ_DISCID", DiscId}, {"BARCODE", "5012345678900"}},
       1},
      {"two releases, the second picked", "{\"discid\": {\"json\": " + Releases({one, twoDiscs}) + "}}", 1,
       {"The Band / First Album (2003, GB, CD)", "The Band / Double (2004, US, 2\xC3\x97" "CD)"},
       {"Side B 1", "Side B 2", "Side B 3"}, "Double", {"The Band", "The Band", "The Band"}, "2004",
       {{"DISCNUMBER", "2"}, {"DISCTOTAL", "2"}, {"TRACKTOTAL", "3"}, {"MUSICBRAINZ_TRACKID", Uuid(202)},
        {"BARCODE", ""}}, 1},
      {"two releases, declined", "{\"discid\": {\"json\": " + Releases({one, twoDiscs}) + "}}", -1,
       {"The Band / First Album (2003, GB, CD)", "The Band / Double (2004, US, 2\xC3\x97" "CD)"},
       {"Track 01", "Track 02", "Track 03"}, "", {"", "", ""}, "", {{"MUSICBRAINZ_ALBUMID", ""}}, 1},
      {"compilation", "{\"discid\": {\"json\": " + Releases({compilation}) + "}}", 0, {},
       {"Hit 1", "Hit 2", "Hit 3"}, "Hits", {"Ann", "Bob & Cy", "Dee"}, "1999",
       {{"ALBUMARTIST", "Various Artists"}, {"MUSICBRAINZ_ARTISTID", Uuid(32) + "," + Uuid(33)},
        {"MUSICBRAINZ_ALBUMARTISTID", Uuid(9)}}, 1},
      {"unknown id, then its table of contents",
       "{\"discid\": {\"status\": 404, \"json\": {\"error\": \"Not Found\"}}, \"toc\": {\"json\": " +
           Releases({byToc}) + "}}", 0, {},
       {"Near 1", "Near 2", "Near 3"}, "Close", {"The Band", "The Band", "The Band"}, "2010",
       {{"MUSICBRAINZ_ALBUMID", Uuid(40)}, {"MUSICBRAINZ_DISCID", DiscId}}, 2},
      {"busy once, then an answer",
       "{\"discid\": [{\"status\": 503, \"retry_after\": 1, \"body\": \"slow down\"}, {\"json\": " +
           Releases({one}) + "}]}", 0, {},
       {"Song 1", "Song 2", "Song 3"}, "First Album", {"The Band", "The Band", "The Band"}, "2001", {}, 2},
  };
  WriteExtraSetting(kCDLookupKey, "musicbrainz");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((*Home / "requests.log").c_str());
    Answer(c.answers);
    std::vector<TListItem> items = ListDisc();
    ASSERT_EQ(items.size(), 4u);
    TVectorItemList list(items);
    TPlatformScope platform;
    platform.Recorder.Choice = c.choice;
    LookupCDDB(list, 0);
    EXPECT_EQ(platform.Recorder.ChoiceItems, c.offered);
    EXPECT_TRUE(platform.Recorder.Messages.empty());
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(items[i].Title, c.captions[i]);
      EXPECT_EQ(items[i].Album, c.album);
      EXPECT_EQ(items[i].Artist, c.artists[i]);
      EXPECT_EQ(items[i].Year, c.year);
      EXPECT_EQ(items[i].TrackNumber, i + 1);
      EXPECT_EQ(items[i].GenreIndex, -1);  // the genre is the user's
    }
    for (const auto& [name, value] : c.extras) EXPECT_EQ(Extra(items[1], name), value) << name;
    EXPECT_EQ(items[3].Title, "Track 01");  // the other drive's item is not touched
    EXPECT_EQ(Extra(items[3], "MUSICBRAINZ_ALBUMID"), "");
    const std::vector<std::string> requests = Requests();
    ASSERT_EQ(requests.size(), c.requests);
    EXPECT_EQ(requests[0], "/ws/2/discid/" + DiscId + "?" + kInc);
    if (c.requests == 2 && c.answers.find("toc") != std::string::npos) {
      EXPECT_EQ(requests[1], "/ws/2/discid/-?toc=1+3+825+150+300+600&" + kInc);
    }
  }
}

// Requests name the program, its version and a contact; an answer 503 is
// retried after the time the server asks; requests come at most one a second
// (a real one), also across lookups.
TEST_F(MusicBrainz, RequestsAreSpacedAndNamed) {
  WriteExtraSetting(kCDLookupKey, "musicbrainz");
  std::vector<TListItem> items = ListDisc();
  TVectorItemList list(items);
  TPlatformScope platform;
  {  // Retry-After: 3, counted in a second of 100 ms.
    TWaitSecond second(std::chrono::milliseconds(100));
    Answer("{\"discid\": [{\"status\": 503, \"retry_after\": 3}, {\"status\": 404}], \"toc\": {\"status\": 404}}");
    LookupCDDB(list, 0);
  }
  EXPECT_EQ(platform.Recorder.Messages, std::vector<std::string>{"No matching info was found. "});
  {  // The real second: the next lookup, an unknown id, then its table of contents.
    TWaitSecond second(std::chrono::milliseconds(TMusicBrainzClient::kRequestIntervalMs));
    Answer("{\"discid\": {\"status\": 404}, \"toc\": {\"json\": " +
           Releases({Release(10, "A", Credit({{"B", 1}}), "2003", "GB", "", "2003", {Medium(1, "CD", "x", 3, "Song")})}) +
           "}}");
    LookupCDDB(list, 0);
  }
  EXPECT_EQ(items[0].Title, "Song 1");

  std::ifstream in(*Home / "agents.log");
  std::vector<double> times;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    double at = 0;
    std::string path, agent;
    words >> at >> path;
    std::getline(words, agent);
    EXPECT_EQ(agent, " Wavemill2003/2.1 ( wavemill@wavemill.example )");
    times.push_back(at);
  }
  ASSERT_EQ(times.size(), 5u);  // 503, id, toc; id, toc
  // Times as the server saw them. The retry waits from the busy answer on,
  // which came after the server logged the request; without the header it
  // would follow after one (short) second.
  EXPECT_GE(times[1] - times[0], 0.3);
  // The connection's own delay blurs the times a little.
  EXPECT_GE(times[3] - times[2], 0.8) << "across lookups";
  EXPECT_GE(times[4] - times[3], 0.8) << "within a lookup";
}

// Failures: busy twice, a malformed answer, another HTTP status. With
// MusicBrainz alone they reach the caller as errors; with both services they
// are reported and the CDDB names the tracks. Finding nothing falls back to the
// CDDB quietly, or says so when MusicBrainz is the only service.
TEST_F(MusicBrainz, FailuresAndNothingFound) {
  const std::string cddb =
      "\"query\": {\"body\": \"200 rock 7a0b4c0d A / B\"}, \"read\": {\"body\": " +
      JsonString("210 rock 7a0b4c0d\r\nDTITLE=Some Artist / Some Album\r\nTTITLE0=First\r\nTTITLE1=Second\r\n"
                 "TTITLE2=Third\r\n.\r\n") + "}";
  const std::string nothing = "{\"discid\": {\"status\": 404}, \"toc\": {\"json\": {\"releases\": []}}, " + cddb + "}";
  struct {
    const char* name;
    const char* service;
    std::string answers;
    const char* error;  // part of the error text; nullptr: nothing found
  } cases[] = {
      {"busy twice", "musicbrainz", "{\"discid\": {\"status\": 503, \"retry_after\": 0}, " + cddb + "}", "503"},
      {"busy twice", "both", "{\"discid\": {\"status\": 503, \"retry_after\": 0}, " + cddb + "}", "503"},
      {"malformed JSON", "both", "{\"discid\": {\"body\": \"{\\\"releases\\\": [\"}, " + cddb + "}",
       "could not be read"},
      {"not an object", "musicbrainz", "{\"discid\": {\"body\": \"[1, 2]\"}, " + cddb + "}", "could not be read"},
      {"server error", "musicbrainz", "{\"discid\": {\"status\": 500, \"body\": \"oops\"}, " + cddb + "}",
       "HTTP status 500"},
      {"nothing found", "musicbrainz", nothing, nullptr},
      {"nothing found", "both", nothing, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + c.service);
    Answer(c.answers);
    WriteExtraSetting(kCDLookupKey, c.service);
    const bool alone = std::string(c.service) == "musicbrainz";
    std::vector<TListItem> items = ListDisc();
    TVectorItemList list(items);
    TPlatformScope platform;
    std::string error;
    try {
      LookupCDDB(list, 0);
    } catch (const ECDDBError& e) {
      error = e.what();
    }
    std::vector<std::string> messages = platform.Recorder.Messages;
    if (alone) {
      // An error reaches the caller; nothing found is said.
      EXPECT_EQ(error.empty(), c.error == nullptr) << error;
      if (c.error) {
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
      }
      EXPECT_EQ(messages, c.error ? std::vector<std::string>{}
                                  : std::vector<std::string>{"No matching info was found. "});
      EXPECT_EQ(items[0].Title, "Track 01");
      continue;
    }
    // Both: the CDDB names the tracks, after a failure was reported.
    EXPECT_EQ(error, "");
    EXPECT_EQ(items[0].Title, "First");
    EXPECT_EQ(items[0].Album, "Some Album");
    ASSERT_EQ(messages.size(), c.error ? 1u : 0u);
    if (c.error) {
      EXPECT_NE(messages[0].find("The MusicBrainz lookup failed"), std::string::npos) << messages[0];
      EXPECT_NE(messages[0].find(c.error), std::string::npos) << messages[0];
    }
  }
}

// Every listed track keeps its disc's CDDB id (libdiscid computes it here), and a
// CDDB entry clears what an earlier disc's MusicBrainz release left.
TEST_F(MusicBrainz, TracksKeepTheCddbDiscId) {
  int offsets[100] = {};
  offsets[0] = Disc.LeadoutLba;
  for (size_t i = 0; i < Disc.Lba.size(); ++i) offsets[i + 1] = Disc.Lba[i];
  ::DiscId* d = discid_new();  // libdiscid's type, not the fixture's id
  ASSERT_TRUE(discid_put(d, 1, 3, offsets));
  const std::string cddbId = discid_get_freedb_id(d);
  discid_free(d);

  std::vector<TListItem> items = ListDisc();
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Extra(items[i], "CDDB_DISCID"), cddbId);
  EXPECT_NE(Extra(items[3], "CDDB_DISCID"), cddbId);  // another disc
  EXPECT_EQ(Extra(items[3], "CDDB_DISCID").size(), 8u);

  WriteExtraSetting(kCDLookupKey, "musicbrainz");
  Answer("{\"discid\": {\"json\": " +
         Releases({Release(10, "A", Credit({{"B", 1}}), "2003", "GB", "123", "2003",
                           {Medium(1, "CD", "x", 4, "Other"), Medium(2, "CD", DiscId, 3, "Song")})}) + "}}");
  TVectorItemList list(items);
  LookupCDDB(list, 0);
  EXPECT_EQ(Extra(items[0], "DISCNUMBER"), "2");
  EXPECT_EQ(Extra(items[0], "CDDB_DISCID"), cddbId);

  WriteExtraSetting(kCDLookupKey, "cddb");
  Answer("{\"query\": {\"body\": \"200 rock 7a0b4c0d A / B\"}, \"read\": {\"body\": " +
         JsonString("210 rock 7a0b4c0d\r\nDTITLE=X / Y\r\nTTITLE0=1\r\nTTITLE1=2\r\nTTITLE2=3\r\n.\r\n") + "}}");
  LookupCDDB(list, 0);
  EXPECT_EQ(items[0].Album, "Y");
  EXPECT_EQ(Extra(items[0], "CDDB_DISCID"), cddbId);
  for (const char* name : {"DISCNUMBER", "DISCTOTAL", "MUSICBRAINZ_ALBUMID", "MUSICBRAINZ_TRACKID", "BARCODE"})
    EXPECT_EQ(Extra(items[0], name), "") << name;
}

// Answers are untrusted: texts lose their controls and are cut to the tag
// width at a character, ids are taken only in their own form, and lists are
// bounded.
TEST_F(MusicBrainz, AnswersAreCleanedAndBounded) {
  const std::string longTitle(300, 'x');
  std::string many;
  for (int i = 0; i < 150; ++i)
    many += (i ? ", " : "") + Release(i, "R", Credit({{"A", 1}}), "2000", "GB", "", "2000", {Medium(1, "CD", "id", 3, "T")});
  struct {
    std::string json;
    size_t releases;
  } cases[] = {
      {"{\"releases\": [{\"id\": \"../../etc\", \"title\": " + JsonString("Tab\there\x7f\xc2\x85" "end") +
           ", \"barcode\": 12, \"artist-credit\": [{\"name\": " + JsonString(longTitle + "\xc3\xa9") +
           ", \"artist\": {\"id\": \"" + Uuid(1) + "X\"}}], \"release-group\": {\"id\": \"" +
           std::string(36, '-') + "\"}, \"media\": [" + Medium(1, "CD", "id", 3, "T") + "]}]}",
       1},
      {"{\"releases\": [" + many + "]}", kMaxCDDBMatches},
      {"{\"releases\": {\"id\": 1}}", 0},
      {"{\"releases\": [1, \"x\", null, {\"media\": 3}]}", 0},
  };
  for (const auto& c : cases) {
    const auto releases = MusicBrainzReleases(c.json, "id", 3);
    ASSERT_EQ(releases.size(), c.releases) << c.json.substr(0, 200);
    if (c.releases != 1) continue;
    const TMusicBrainzRelease& r = releases[0];
    EXPECT_EQ(r.Id, "");
    EXPECT_EQ(r.ReleaseGroupId, "");
    EXPECT_EQ(r.Title, "Tab here  end");
    EXPECT_EQ(r.Barcode, "");
    EXPECT_EQ(r.Artist, longTitle.substr(0, 250));  // the two-byte character does not fit
    EXPECT_TRUE(r.ArtistIds.empty());
    EXPECT_EQ(r.Tracks.size(), 3u);
    EXPECT_EQ(r.Tracks[0].Artist, r.Artist);  // tracks without their own credit
  }
  EXPECT_THROW(MusicBrainzReleases("", "id", 3), ECDDBError);
  EXPECT_THROW(MusicBrainzReleases(std::string(100000, '['), "id", 3), ECDDBError);

  // A box of many media of changing formats: its formats text stays within the width.
  std::vector<std::string> media;
  for (int i = 0; i < 100; ++i) media.push_back(Medium(i + 1, i % 2 ? "DVD-Video" : "CD", "id", 3, "T"));
  const auto box = MusicBrainzReleases(
      "{\"releases\": [" + Release(1, "R", Credit({{"A", 1}}), "2000", "GB", "", "2000", media) + "]}", "id", 3);
  ASSERT_EQ(box.size(), 1u);
  EXPECT_LE(box[0].Formats.size(), kTagFieldMax);
  EXPECT_EQ(box[0].Formats.rfind("CD + DVD-Video + CD", 0), 0u);
}

// A compilation's second disc, named from MusicBrainz and ripped: the names
// and further tags are in the MP3 and FLAC outputs as ffprobe reads them, the
// recording id in the MP3's UFID frame.
TEST_F(MusicBrainz, NamesAndTagsReachTheRips) {
  const std::vector<std::string> credits = {Credit({{"Ann", 31}}), Credit({{"Bob", 32}, {"Cy", 33}}),
                                            Credit({{"Dee", 34}})};
  WriteExtraSetting(kCDLookupKey, "musicbrainz");
  Answer("{\"discid\": {\"json\": " +
         Releases({Release(30, "Hits", Credit({{"Various Artists", 9}}), "1999-01-01", "DE", "4006381333931",
                           "1998-06-01", {Medium(1, "CD", "x", 4, "Other"), Medium(2, "CD", DiscId, 3, "Hit", credits)})}) +
         "}}");
  std::vector<TListItem> items = ListDisc();
  TVectorItemList list(items);
  LookupCDDB(list, 0);
  ASSERT_EQ(items[1].Title, "Hit 2");
  const std::string cddbId = Extra(items[1], "CDDB_DISCID");
  ASSERT_EQ(cddbId.size(), 8u);

  TPlatformScope platform;  // the completion messages
  LoadSettings();
  Settings().QualityMode = 1;
  Settings().QualityLevel = 10;
  Settings().OutputMode = 0;
  Settings().MakePlaylist = 0;
  const std::map<std::string, std::string> common = {
      {"title", "Hit 2"}, {"artist", "Bob & Cy"}, {"album", "Hits"}, {"album_artist", "Various Artists"}};
  const struct {
    int format;
    std::map<std::string, std::string> tags;
  } outputs[] = {
      {1,
       {{"track", "2/3"}, {"disc", "2/2"}, {"musicbrainz album id", Uuid(30)},
        {"musicbrainz release group id", Uuid(1030)}, {"musicbrainz album artist id", Uuid(9)},
        {"musicbrainz disc id", DiscId}, {"barcode", "4006381333931"}, {"cddb_discid", cddbId}}},
      {4,
       {{"track", "2"}, {"tracktotal", "3"}, {"disc", "2"}, {"disctotal", "2"}, {"musicbrainz_albumid", Uuid(30)},
        {"musicbrainz_releasegroupid", Uuid(1030)}, {"musicbrainz_trackid", Uuid(202)},
        {"musicbrainz_artistid", Uuid(32) + ";" + Uuid(33)}, {"musicbrainz_albumartistid", Uuid(9)},
        {"musicbrainz_discid", DiscId}, {"barcode", "4006381333931"}, {"cddb_discid", cddbId}}},
  };
  for (const auto& output : outputs) {
    SCOPED_TRACE(output.format);
    const std::string folder = *Home / ("rips" + std::to_string(output.format));
    ASSERT_TRUE(::Run("mkdir -p " + Quote(folder)));
    SetShortText(Settings().OutputFolder, folder);
    TConverter converter;
    ASSERT_EQ(converter.ConvertList({items[1]}, output.format), TBatchResult::Completed);
    EXPECT_EQ(converter.OutputPath.substr(folder.size()), std::string("/Hit 2.") + (output.format == 1 ? "mp3" : "flac"));
    const std::map<std::string, std::string> tags = ProbedTags(converter.OutputPath);
    std::map<std::string, std::string> expected = output.tags;
    expected.insert(common.begin(), common.end());
    for (const auto& [name, value] : expected) EXPECT_EQ(tags.count(name) ? tags.at(name) : "-", value) << name;
    EXPECT_EQ(tags.count("date") ? tags.at("date").substr(0, 4) : "-", "1998");  // the first release's year
    if (output.format == 1) {
      const std::vector<uint8_t> bytes = ReadFileBytes(converter.OutputPath);
      const std::string ufid = std::string("http://musicbrainz.org") + '\0' + Uuid(202);
      EXPECT_NE(std::search(bytes.begin(), bytes.end(), ufid.begin(), ufid.end()), bytes.end());
    }
  }
}

// The release's front from the Cover Art Archive, its redirect followed, with
// the MusicBrainz client's name: in every ripped track (read back by mutagen),
// beside them as cover.jpg (a different cover.jpg there is kept and the front
// takes the next free name), a line in the rip log. The archive without the
// front (404), or unreachable: no cover, the log says why.
TEST_F(MusicBrainz, TheReleasesFrontReachesEveryRip) {
  auto text = [](const std::string& path) {
    const std::vector<uint8_t> b = ReadFileBytes(path);
    return std::string(b.begin(), b.end());
  };
  const std::string front = *Home / "download/mbid/front.jpg";
  ASSERT_TRUE(::Run("mkdir -p " + Quote(*Home / "download/mbid") +
                    " && ffmpeg -v error -f lavfi -i color=red:s=32x32 -frames:v 1 -y " + Quote(front)));
  const std::vector<uint8_t> frontBytes = ReadFileBytes(front);
  ASSERT_GT(frontBytes.size(), 100u);
  WriteExtraSetting(kCDLookupKey, "musicbrainz");
  WriteExtraSetting(kCoverSizeKey, "1200");
  setenv("WAVEMILL_ACCURATERIP_SERVER", Server->Base().c_str(), 1);
  setenv("WAVEMILL_CTDB_SERVER", Server->Base().c_str(), 1);
  std::string release =
      Release(30, "Hits", Credit({{"Ann", 31}}), "1999-01-01", "DE", "", "1998-06-01", {Medium(1, "CD", DiscId, 3, "Hit")});
  release.insert(1, "\"cover-art-archive\": {\"artwork\": true, \"front\": true, \"count\": 1}, ");
  const std::string discid = "\"discid\": {\"json\": " + Releases({release}) + "}";
  struct TCase {
    const char* Name;
    std::string CoverArt;  // the archive's answer
    const char* Server;    // another archive than the tests' server
    bool Cover;
    std::string Line;
  };
  const TCase cases[] = {
      {"found", ", \"coverart\": {\"status\": 307, \"location\": \"/download/mbid/front.jpg\"}", nullptr, true,
       "Cover: the release's front from the Cover Art Archive, 1200 pixels (" + std::to_string(frontBytes.size()) +
           " bytes), in every track; written as cover.jpg"},
      {"missing", ", \"coverart\": {\"status\": 404}", nullptr, false,
       "Cover: none (the Cover Art Archive has no front of release " + Uuid(30) + ")"},
      {"offline", "", "http://127.0.0.1:1", false, "Cover: none (the Cover Art Archive could not be reached: "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    setenv("WAVEMILL_COVERART_SERVER", c.Server ? c.Server : Server->Base().c_str(), 1);
    Answer("{" + discid + c.CoverArt + "}");
    std::remove((*Home / "requests.log").c_str());
    std::remove((*Home / "agents.log").c_str());
    std::vector<TListItem> items = ListDisc();
    TVectorItemList list(items);
    LookupCDDB(list, 0);
    ASSERT_EQ(items[0].Title, "Hit 1");
    if (!c.Server) {
      const std::string agents = text(*Home / "agents.log");
      EXPECT_NE(agents.find("/release/" + Uuid(30) + "/front-1200 Wavemill2003/"), std::string::npos) << agents;
    }
    EXPECT_EQ(items[0].Picture.Data.size(), c.Cover ? frontBytes.size() : 0u);

    TPlatformScope platform;
    LoadSettings();
    Settings().MakePlaylist = 0;
    const std::string folder = *Home / (std::string("covers-") + c.Name);
    ASSERT_TRUE(::Run("mkdir -p " + Quote(folder)));
    SetShortText(Settings().OutputFolder, folder);
    const std::vector<TListItem> disc(items.begin(), items.begin() + 3);
    for (int round = 0; round < (c.Cover ? 2 : 1); ++round) {
      TConverter converter;
      auto check = std::make_shared<TCDRipCheck>();
      converter.CDRips = check;
      ASSERT_EQ(converter.ConvertList(disc, 1), TBatchResult::Completed);
      std::string log;
      for (const std::string& w : check->Written)
        if (w.size() > 4 && w.substr(w.size() - 4) == ".log") log = text(w);
      const std::string want =
          round == 0 ? c.Line
                     : "in every track; cover.jpg was there already and is kept, the front is written as cover1.jpg";
      EXPECT_NE(log.find(want), std::string::npos) << log;
      if (!c.Cover) {
        EXPECT_FALSE(std::ifstream(folder + "/cover.jpg").good());
        continue;
      }
      // Each track's front, as an independent reader finds it.
      for (const char* name : {"Hit 1", "Hit 2", "Hit 3"}) {
        const std::string mp3 = folder + "/" + name + (round == 0 ? "" : "1") + ".mp3";
        const std::string got = *Home / "apic";
        ASSERT_TRUE(::Run("/usr/bin/python3 -c \"import sys; from mutagen.id3 import ID3; "
                          "a = ID3(sys.argv[1]).getall('APIC'); assert len(a) == 1 and a[0].type == 3; "
                          "open(sys.argv[2], 'wb').write(a[0].data)\" " +
                          Quote(mp3) + " " + Quote(got)))
            << mp3;
        EXPECT_TRUE(ReadFileBytes(got) == frontBytes) << mp3;
      }
      if (round == 0) {
        EXPECT_TRUE(ReadFileBytes(folder + "/cover.jpg") == frontBytes);
        WriteFileText(folder + "/cover.jpg", "the user's own");
      } else {
        EXPECT_EQ(text(folder + "/cover.jpg"), "the user's own");
        EXPECT_TRUE(ReadFileBytes(folder + "/cover1.jpg") == frontBytes);
      }
    }
  }
  WriteExtraSetting(kCoverSizeKey, "500");
  setenv("WAVEMILL_COVERART_SERVER", Server->Base().c_str(), 1);
  unsetenv("WAVEMILL_ACCURATERIP_SERVER");
  unsetenv("WAVEMILL_CTDB_SERVER");
}
