// SPDX-License-Identifier: GPL-3.0-or-later
// The CDDB client and the lookup against a small CDDB server on 127.0.0.1
// (tests/cddb_server.py), started once for these tests.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/ExtraSettings.h"
#include "app/common.h"
#include "audio/BASSCD.h"
#include "audio/CDImage.h"
#include "tags/TagText.h"
#include "cd/CDDBConnect.h"
#include "cd/CDTracks.h"
#include "convert/Convert.h"
#include "tests/TestSupport.h"
#include "tests/test_cd_images.h"

namespace {

// A read answer of the worked example's disc.
const std::string kEntry =
    "210 rock 7a0b4c0d CD database entry follows (until terminating `.')\r\n"
    "# xmcd\r\n"
    "DISCID=7a0b4c0d\r\n"
    "DTITLE=Some Artist / Some Album\r\n"
    "DYEAR=2002\r\n"
    "TTITLE0=First\r\n"
    "TTITLE1=Second\r\n"
    "TTITLE2=Third\r\n"
    "EXTD=\r\n"
    ".\r\n";

class CDDB : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Home = new TTempHome;
    Server = new TTestServer(Home->Path());
    Port = Server->Port;
    ASSERT_GT(Port, 0) << "the CDDB test server did not start";
    Base = "http://127.0.0.1:" + std::to_string(Port) + "/~cddb";

    // The disc of the lookup tests: three audio tracks, then a second drive.
    Disc = MakeDiscImage(Home->Path(), "disc", {{true, 150}, {true, 300}, {true, 225}});
    Other = MakeDiscImage(Home->Path(), "other", {{true, 150}});
    setenv("WAVEMILL_CD_IMAGES", (Disc.Cue + ":" + Other.Cue).c_str(), 1);
    setenv("WAVEMILL_CDDB_SERVER", Base.c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
    unsetenv("WAVEMILL_CD_IMAGES");
    unsetenv("WAVEMILL_CDDB_SERVER");
    delete Home;
  }
  void SetUp() override {
    std::remove((*Home / "requests.log").c_str());
    Settings().CDDBAccess = 1;
    WriteExtraSetting(kCDLookupKey, "cddb");  // MusicBrainz has tests of its own
  }

  // The answers of the next requests, by command ("query", "read").
  static void Answer(const std::string& json) { WriteFileText(*Home / "answers.json", json); }
  static void AnswerQueryAndRead(const std::string& query, const std::string& read) {
    Answer("{\"query\": {\"body\": " + Json(query) + "}, \"read\": {\"body\": " + Json(read) + "}}");
  }
  static std::string Json(const std::string& text) { return JsonString(text); }
  static std::vector<std::string> Requests() { return FileLines(*Home / "requests.log"); }
  // A client on the worked example's disc, greeting as the edge case does.
  static TCDDBConnect WorkedExampleClient() {
    TCDDBConnect client([](char, TCDToc& toc) {
      toc.Starts = {150, 18783, 36087};
      toc.Audio = {true, true, true};
      toc.Leadout = 49983;
      return TCDTocResult::Ok;
    });
    client.Server = Base;
    client.Port = Port;
    client.HostName = "PC1";
    client.ClientName = "WVM2003";
    return client;
  }
  static std::vector<TListItem> ListDisc() { return ListDrivesWithoutLookup({0, 1}); }

  static TTempHome* Home;
  static TTestServer* Server;
  static int Port;
  static std::string Base;
  static TDiscImage Disc, Other;
};
TTempHome* CDDB::Home = nullptr;
TTestServer* CDDB::Server = nullptr;
int CDDB::Port = 0;
std::string CDDB::Base;
TDiscImage CDDB::Disc, CDDB::Other;

const std::string kHello = "&hello=Unknown+PC1+WVM2003+1.0&proto=6";

}  // namespace

TEST_F(CDDB, WorkedExampleRequestsExactUrls) {
  AnswerQueryAndRead("200 rock 7a0b4c0d Some Artist / Some Album\r\n", kEntry);
  TCDDBConnect client = WorkedExampleClient();
  std::vector<std::string> sent, received;
  client.OnSendData = [&](TCDDBConnect&, const std::string& url) { sent.push_back(url); };
  client.OnReceiveData = [&](TCDDBConnect&, int code, const std::string& text) {
    received.push_back(std::to_string(code) + " " + text.substr(0, 3));
  };
  int code = 0;
  std::string answer;
  client.QueryDisc('D', code, answer);
  EXPECT_EQ(code, 200);  // the query's code
  EXPECT_EQ(answer, kEntry);
  EXPECT_EQ(client.DiscIdText(), "16029803");
  std::vector<std::string> expected = {
      "/~cddb/cddb.cgi?cmd=cddb+query+16029803+3+150+18783+36087+666" + kHello,  // the whole disc: 49983 / 75
      "/~cddb/cddb.cgi?cmd=cddb+read+rock+7a0b4c0d+" + kHello};
  EXPECT_EQ(Requests(), expected);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], "http://127.0.0.1:" + std::to_string(Port) + expected[0]);
  EXPECT_EQ(received, (std::vector<std::string>{"200 200", "210 210"}));

  EXPECT_EQ(client.GetCategory(), "rock");
  EXPECT_EQ(client.GetArtist(), "Some Artist");
  EXPECT_EQ(client.GetAlbum(), "Some Album");
  std::vector<std::string> titles;
  client.GetTrackTitles(titles);
  EXPECT_EQ(titles, (std::vector<std::string>{"First", "Second", "Third"}));
}

TEST_F(CDDB, NoExactMatchSendsNoRead) {
  struct {
    const char* query;
    int code;
  } cases[] = {
      {"202 No match found\r\n", 202},
      {"211 Found inexact matches, list follows (until terminating `.')\r\n"
       "rock 7a0b4c0d Some Artist / Some Album\r\nmisc 7a0b4c0e Other / Disc\r\n.\r\n", 211},
      {"500 Command syntax error\r\n", 500},
  };
  for (const auto& c : cases) {
    std::remove((*Home / "requests.log").c_str());
    AnswerQueryAndRead(c.query, kEntry);
    TCDDBConnect client = WorkedExampleClient();
    int code = 0;
    std::string answer;
    client.QueryDisc('D', code, answer);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(answer, TrimText(c.query));
    EXPECT_EQ(Requests().size(), 1u) << c.query;
  }
}

TEST_F(CDDB, EntriesSplitOverLines) {
  AnswerQueryAndRead("200 rock 7a0b4c0d x\r\n",
                     "210 newage 7a0b4c0d entry\r\n"
                     "DTITLE=A Very Long Artist Name / The First Half of a\r\n"
                     "DTITLE= Long Album Title\r\n"
                     "TTITLE0=Part one\r\n"
                     "TTITLE0= and more\r\n"
                     "ttitle1=Second\n"
                     "TTITLE2=AC/DC\\nescapes\\tgo\r"
                     ".\r\n");
  TCDDBConnect client = WorkedExampleClient();
  int code = 0;
  std::string answer;
  client.QueryDisc('D', code, answer);
  EXPECT_EQ(client.GetCategory(), "newage");
  EXPECT_EQ(client.GetArtist(), "A Very Long Artist Name");
  EXPECT_EQ(client.GetAlbum(), "The First Half of a Long Album Title");
  std::vector<std::string> titles;
  client.GetTrackTitles(titles);
  EXPECT_EQ(titles, (std::vector<std::string>{"Part one and more", "Second", "AC/DC escapes go"}));
}

TEST_F(CDDB, DiscTitleSplitsAtTheFormatsSeparator) {
  struct {
    const char* dtitle;
    const char* artist;
    const char* album;
  } cases[] = {
      {"DTITLE=AC/DC / Back in Black", "AC/DC", "Back in Black"},
      {"DTITLE=Artist/Album", "Artist", "Album"},
      {"DTITLE=Same Name", "", "Same Name"},
      {"DTITLE=", "", ""},
  };
  for (const auto& c : cases) {
    AnswerQueryAndRead("200 rock 7a0b4c0d x\r\n", std::string("210 rock 7a0b4c0d\r\n") + c.dtitle + "\r\n.\r\n");
    TCDDBConnect client = WorkedExampleClient();
    int code = 0;
    std::string answer;
    client.QueryDisc('D', code, answer);
    EXPECT_EQ(client.GetArtist(), c.artist) << c.dtitle;
    EXPECT_EQ(client.GetAlbum(), c.album) << c.dtitle;
  }
}

TEST_F(CDDB, AnswerTextIsUtf8OrWindows1252) {
  std::string utf8 = "DTITLE=Bj\xc3\xb6rk / Caf\xc3\xa9";
  EXPECT_EQ(CDDBAnswerText(utf8), utf8);
  // Anything that is not UTF-8 is Windows-1252: a stray byte, a cut sequence, an overlong form.
  struct {
    std::string in, out;
  } cp1252[] = {
      {"Caf\xe9", "Caf\xc3\xa9"},
      {"Don\x92t \x80 5", "Don\xe2\x80\x99t \xe2\x82\xac 5"},
      {"Caf\xc3", "Caf\xc3\x83"},
      {"\xc0\xaf", "\xc3\x80\xc2\xaf"},
      {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xe2\x82\xac"},
      {"\x81", "\xc2\x81"},  // unassigned: kept as its C1 code, blanked in values
  };
  for (const auto& c : cp1252) EXPECT_EQ(CDDBAnswerText(c.in), c.out);
  // Through the server: the body sent in the Windows code page.
  Answer("{\"query\": {\"body\": \"200 rock 7a0b4c0d x\"}, \"read\": {\"encoding\": \"cp1252\", \"body\": " +
         Json("210 rock 7a0b4c0d\r\nDTITLE=Bj\xc3\xb6rk / Caf\xc3\xa9 \xe2\x80\x99\xe2\x82\xac\r\n.\r\n") + "}}");
  TCDDBConnect client = WorkedExampleClient();
  int code = 0;
  std::string answer;
  client.QueryDisc('D', code, answer);
  EXPECT_EQ(client.GetArtist(), "Bj\xc3\xb6rk");
  EXPECT_EQ(client.GetAlbum(), "Caf\xc3\xa9 \xe2\x80\x99\xe2\x82\xac");
}

// Escapes of the entry format are decoded; what is left of control characters
// (NUL, C0, DEL, C1) becomes a blank, in titles, artist and album alike.
TEST_F(CDDB, ValuesAreDecodedAndCleaned) {
  std::string read = std::string(
      "210 rock 7a0b4c0d\r\n"
      "DTITLE=Tab\\tArtist / Two\\nLines\\\\Album\r\n"
      "TTITLE0=back\\\\slash\\\\nstays\r\n"
      "TTITLE1=Nul") + '\0' + "A\r\n"
      "TTITLE2=esc\x1b[31mred\x7f\xc2\x85x\r\n"
      "TTITLE3=end\\\r\n"
      ".\r\n";
  AnswerQueryAndRead("200 rock 7a0b4c0d x\r\n", read);
  TCDDBConnect client = WorkedExampleClient();
  int code = 0;
  std::string answer;
  client.QueryDisc('D', code, answer);
  EXPECT_EQ(client.GetArtist(), "Tab Artist");
  EXPECT_EQ(client.GetAlbum(), "Two Lines\\Album");
  std::vector<std::string> titles;
  client.GetTrackTitles(titles);
  EXPECT_EQ(titles, (std::vector<std::string>{"back\\slash\\nstays", "Nul A", "esc [31mred  x", "end\\"}));
}

// What the server says goes into the read's URL as words: it cannot add parameters.
TEST_F(CDDB, AnswerCannotAddUrlParameters) {
  AnswerQueryAndRead("200 rock&proto=1#x 7a0b%20c?d=1 Some / Thing\r\n", kEntry);
  TCDDBConnect client = WorkedExampleClient();
  client.HostName = "my host&x=1";
  int code = 0;
  std::string answer;
  client.QueryDisc('D', code, answer);
  std::vector<std::string> requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1],
            "/~cddb/cddb.cgi?cmd=cddb+read+rock%26proto%3D1%23x+7a0b%2520c%3Fd%3D1+"
            "&hello=Unknown+my%20host%26x%3D1+WVM2003+1.0&proto=6");
}

TEST_F(CDDB, FailedExchangesRaise) {
  struct {
    std::string answers;
    const char* what;  // part of the error text
  } cases[] = {
      {"{\"query\": {\"body\": \"<html>not cddb</html>\"}}", "no status code"},
      {"{\"query\": {\"body\": \"20\"}}", "no status code"},
      {"{\"query\": {\"status\": 500, \"body\": \"oops\"}}", "HTTP status 500"},
      {"{\"query\": {\"status\": 302, \"body\": \"\"}}", "HTTP status 302"},
      {"{\"query\": {\"size\": 3000000}}", "larger than"},
      {"{\"query\": {\"delay\": 3, \"body\": \"202 No match\"}}", "did not answer in time"},
      {"{\"query\": {\"trickle\": true, \"body\": \"202 No match\"}}", "did not answer in time"},
  };
  for (const auto& c : cases) {
    Answer(c.answers);
    TCDDBConnect client = WorkedExampleClient();
    client.Http().TimeoutMs = 700;
    int fired = 0, firedCode = -1;
    client.OnReceiveData = [&](TCDDBConnect&, int code, const std::string&) {
      ++fired;
      firedCode = code;
    };
    int code = 0;
    std::string answer;
    try {
      client.QueryDisc('D', code, answer);
      ADD_FAILURE() << "no error for " << c.answers;
    } catch (const ECDDBError& e) {
      EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
    }
    EXPECT_EQ(fired, 1) << c.answers;  // once per exchange, also when it failed
    EXPECT_EQ(firedCode, 0);           // no code before the first answer
  }
  // Nobody listening: the transport's error.
  TCDDBConnect client = WorkedExampleClient();
  client.Server = "http://127.0.0.1:1/~cddb";
  client.Port = 1;
  int code = 0;
  std::string answer;
  EXPECT_THROW(client.QueryDisc('D', code, answer), ECDDBError);
}

TEST_F(CDDB, LookupNamesTheDrivesItems) {
  AnswerQueryAndRead("200 rock 7a0b4c0d Some Artist / Some Album\r\n", kEntry);
  std::vector<TListItem> items = ListDisc();
  ASSERT_EQ(items.size(), 4u);
  items[1].Title = "edited";
  items[1].Year = "1999";
  // Sound hidden before track 1: the entry has no title for it, it stays "Track 00".
  items.push_back(CDTrackItem(0, int(kCDHiddenTrack), 0));
  TVectorItemList list(items);
  std::vector<bool> waiting;
  LookupCDDB(list, 0, [&](bool on) { waiting.push_back(on); });
  EXPECT_EQ(items[4].Title, "Track 00");
  EXPECT_EQ(items[4].Album, "Some Album");
  EXPECT_EQ(waiting, (std::vector<bool>{true, false}));
  std::vector<std::string> captions = {items[0].Title, items[1].Title, items[2].Title, items[3].Title};
  EXPECT_EQ(captions, (std::vector<std::string>{"First", "Second", "Third", "Track 01"}));
  for (int i = 0; i < 3; ++i) {
    const TListItem& it = items[size_t(i)];
    EXPECT_EQ(it.Column(2), "Some Album");
    EXPECT_EQ(it.Column(3), "Some Artist");
    EXPECT_EQ(it.Column(4), "");
    EXPECT_EQ(it.Column(5), std::to_string(GenreIndex("Rock")));
    EXPECT_EQ(it.Column(6), "2002");  // DYEAR
    EXPECT_EQ(it.Column(7), "0");
    EXPECT_EQ(it.Column(8), "44100");
    EXPECT_EQ(it.Column(1), std::to_string(i));
    EXPECT_EQ(it.Column(0), i == 1 ? "00:04" : i == 0 ? "00:02" : "00:03");
  }
  EXPECT_EQ(items[3].Column(2), "");  // the other drive's item is not touched

  // The query carries the disc's own id and offsets, and the computer's name.
  std::vector<std::string> requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find("cddb+query+"), std::string::npos);
  EXPECT_NE(requests[0].find("+3+150+300+600+"), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("+WVM2003+1.0&proto=6"), std::string::npos);
}

TEST_F(CDDB, ListingRunsTheLookupWhenAccessIsOn) {
  std::string misc = kEntry;
  misc.replace(4, 4, "misc");  // the read's first line names the category
  AnswerQueryAndRead("200 misc 7a0b4c0d Some Artist / Some Album\r\n", misc);
  std::vector<TListItem> items;
  TVectorItemList list(items);
  TPlatformScope platform;
  ListCDTracks(list, 0);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2].Title, "Third");
  EXPECT_EQ(items[2].Column(5), "-1");  // misc names no genre
  ListCDTracks(list, 0);                 // nothing added, the lookup runs again
  EXPECT_EQ(items.size(), 3u);
  EXPECT_EQ(Requests().size(), 4u);
  EXPECT_TRUE(platform.Recorder.Messages.empty());
}

// What the server answers decides what the user sees: no match keeps the items;
// inexact matches are offered like exact ones; a refused query or read says
// what the server said (409 points to the e-mail setting), and nothing is renamed.
TEST_F(CDDB, EveryAnswerStatusIsReportedForWhatItIs) {
  struct {
    std::string query, read;
    std::string message;  // part of the one message; empty: none
    size_t requests;
    const char* first;    // the first item's caption after the lookup
  } cases[] = {
      {"202 No match for disc ID 7a0b4c0d.\r\n", kEntry, "No matching info was found. ", 1, "Track 01"},
      {"211 Found inexact matches, list follows (until terminating `.')\r\nrock 7a0b4c0d A / B\r\n.\r\n", kEntry,
       "", 2, "First"},
      {"211 Found inexact matches, list follows\r\n.\r\n", kEntry, "No matching info was found. ", 1, "Track 01"},
      {"403 Database entry is corrupt.\r\n", kEntry, "It answered: 403 Database entry is corrupt.", 1, "Track 01"},
      {"409 No handshake.\r\n", kEntry, "\"E-mail...\"", 1, "Track 01"},
      {"500 Command syntax error: incorrect arg count.\r\n", kEntry, "500 Command syntax error", 1, "Track 01"},
      {"200 rock 7a0b4c0d A / B\r\n", "401 rock 7a0b4c0d No such CD entry in database.\r\n",
       "could not be read. The server answered: 401 rock 7a0b4c0d No such CD entry in database.", 2, "Track 01"},
      {"200 rock 7a0b4c0d A / B\r\n", "402 Server error.\r\n", "402 Server error.", 2, "Track 01"},
      {"200 rock 7a0b4c0d A / B\r\n", "403 Database entry is corrupt.\r\n", "could not be read", 2, "Track 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + c.read.substr(0, 4));
    std::remove((*Home / "requests.log").c_str());
    AnswerQueryAndRead(c.query, c.read);
    std::vector<TListItem> items = ListDisc();
    TVectorItemList list(items);
    TPlatformScope platform;
    bool stillWaiting = true;
    LookupCDDB(list, 0, [&](bool on) { stillWaiting = on; });
    EXPECT_FALSE(stillWaiting);
    if (c.message.empty()) {
      EXPECT_TRUE(platform.Recorder.Messages.empty());
    } else {
      ASSERT_EQ(platform.Recorder.Messages.size(), 1u);
      EXPECT_NE(platform.Recorder.Messages[0].find(c.message), std::string::npos) << platform.Recorder.Messages[0];
    }
    EXPECT_EQ(Requests().size(), c.requests);
    EXPECT_EQ(items[0].Title, c.first);
    EXPECT_EQ(items[2].Title, std::string(c.first) == "First" ? "Third" : "Track 03");
  }
}

// A UTF-8 value that the server split inside a character is still UTF-8:
// the continuation lines are joined before the encoding is decided.
TEST_F(CDDB, Utf8SplitInsideACharacterStaysUtf8) {
  const std::string read = "210 rock 7a0b4c0d\r\nDTITLE=Sigur R\xc3\r\nDTITLE=\xb3s / Takk\r\n"
                           "TTITLE0=Gl\xc3\r\nTTITLE0=\xb3s\r\n.\r\n";
  EXPECT_EQ(CDDBAnswerText(read), read);
  EXPECT_EQ(CDDBAnswerText("DTITLE=R\xc3\r\nTTITLE0=\xb3s"), "DTITLE=R\xc3\x83\r\nTTITLE0=\xc2\xb3s");  // not one value
  Answer("{\"query\": {\"body\": \"200 rock 7a0b4c0d x\"}, \"read\": {\"encoding\": \"latin-1\", \"body\": " +
         Json(Windows1252ToUtf8(read)) + "}}");  // sent as these very bytes
  TCDDBConnect client = WorkedExampleClient();
  int code = 0;
  std::string answer;
  client.QueryDisc('D', code, answer);
  EXPECT_EQ(client.GetArtist(), "Sigur R\xc3\xb3s");
  std::vector<std::string> titles;
  client.GetTrackTitles(titles);
  EXPECT_EQ(titles, std::vector<std::string>{"Gl\xc3\xb3s"});
}

// Redirects are followed within the scheme (or from http to https), at most
// five; gzip answers are asked for and unpacked.
TEST_F(CDDB, RedirectsAndGzip) {
  struct {
    std::string answers;
    const char* error;  // part of the error text; nullptr: the entry is read
  } cases[] = {
      {"{\"query\": {\"status\": 301, \"location\": \"/moved/cddb.cgi\"}, "
       "\"moved\": {\"body\": \"200 rock 7a0b4c0d A / B\"}, \"read\": {\"body\": " + Json(kEntry) + "}}",
       nullptr},
      {"{\"query\": {\"body\": \"200 rock 7a0b4c0d A / B\", \"gzip\": true}, \"read\": {\"gzip\": true, \"body\": " +
       Json(kEntry) + "}}", nullptr},
      {"{\"query\": {\"status\": 302, \"location\": \"/~cddb/cddb.cgi\"}}", "more than 5 times"},
      {"{\"query\": {\"status\": 302, \"location\": \"ftp://127.0.0.1/x\"}}", "not followed"},
      {"{\"query\": {\"status\": 302, \"location\": \"file:///etc/passwd\"}}", "not followed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers);
    std::remove((*Home / "requests.log").c_str());
    Answer(c.answers);
    TCDDBConnect client = WorkedExampleClient();
    int code = 0;
    std::string answer;
    try {
      client.QueryDisc('D', code, answer);
      EXPECT_EQ(c.error, nullptr);
      EXPECT_EQ(client.GetAlbum(), "Some Album");
    } catch (const ECDDBError& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

TEST_F(CDDB, FewerTitlesThanTracksEndsAtTheFirstItemWithout) {
  struct {
    std::string read;
    int renamed;
  } cases[] = {
      {"210 rock 7a0b4c0d\r\nDTITLE=A / B\r\nTTITLE0=One\r\nTTITLE1=Two\r\n.\r\n", 2},
  };
  for (const auto& c : cases) {
    AnswerQueryAndRead("200 rock 7a0b4c0d A / B\r\n", c.read);
    std::vector<TListItem> items = ListDisc();
    TVectorItemList list(items);
    bool stillWaiting = true;
    EXPECT_THROW(LookupCDDB(list, 0, [&](bool on) { stillWaiting = on; }), std::out_of_range);
    EXPECT_FALSE(stillWaiting);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(items[size_t(i)].Title != "Track 0" + std::to_string(i + 1), i < c.renamed) << i;
  }
}

TEST_F(CDDB, LookupSettingsFollowTheEnvironment) {
  TCDDBConnect client;
  EXPECT_EQ(client.Port, 8880);
  EXPECT_EQ(client.ClientName, "Unknown");
  ApplyLookupSettings(client);
  EXPECT_EQ(client.Server, Base);
  EXPECT_EQ(client.Port, Port);
  EXPECT_EQ(client.ClientName, "WVM2003");
  EXPECT_EQ(client.HostName, LocalComputerName());
  EXPECT_LE(LocalComputerName().size(), 15u);

  unsetenv("WAVEMILL_CDDB_SERVER");
  ApplyLookupSettings(client);
  EXPECT_EQ(client.Server, kDefaultCDDBServer);
  EXPECT_EQ(client.Port, 80);
  EXPECT_EQ(client.BuildRequestURL("cddb+query+x").rfind(std::string(kDefaultCDDBServer) + "/cddb.cgi?", 0), 0u);
  setenv("WAVEMILL_CDDB_SERVER", "http://cddb.example:8080/~cddb/", 1);
  ApplyLookupSettings(client);
  EXPECT_EQ(client.Server, "http://cddb.example:8080/~cddb");
  EXPECT_EQ(client.Port, 8080);
  setenv("WAVEMILL_CDDB_SERVER", Base.c_str(), 1);
}

// Malformed entries: only a defined answer is asserted, no crash and no hang.
TEST_F(CDDB, MalformedEntriesGiveDefinedAnswers) {
  std::string longLine = "TTITLE0=" + std::string(200000, 'x');
  std::string withNul = std::string("210 rock x\r\nDTITLE=A\0B / C\r\nTTITLE0=\0\r\n", 36);
  const std::string cases[] = {
      "", "2", "210", "210 rock", "210 rock\r\n", "\r\n\r\n\n\r", "DTITLE", "DTITLE\r\nTTITLE",
      "210 rock x\r\nTTITLE=no key\r\nTTITLE=again\r\nTTITLE\r\n", "210 rock x\r\nDTITLE=/\r\n",
      "210 rock x\r\n" + longLine + "\r\n", withNul, "210 rock x\r\n" + std::string(5000, '\n'),
  };
  for (const std::string& read : cases) {
    AnswerQueryAndRead("200 rock 7a0b4c0d x", read);
    TCDDBConnect client = WorkedExampleClient();
    int code = 0;
    std::string answer;
    try {
      client.QueryDisc('D', code, answer);
    } catch (const ECDDBError&) {  // a read without a status code
      continue;
    }
    std::vector<std::string> titles;
    client.GetTrackTitles(titles);
    EXPECT_LE(titles.size(), 2u);
    EXPECT_LE(client.GetCategory().size(), 4u);
    client.GetArtist();
    client.GetAlbum();
  }
}

// Titles that would name no file ("", "   ", ".", "..", ". .") leave the
// listing's "Track NN"; the output of such a track is named after it.
TEST_F(CDDB, UnusableTitlesKeepTheTrackNames) {
  AnswerQueryAndRead("200 rock 7a0b4c0d x\r\n",
                     "210 rock 7a0b4c0d\r\nDTITLE=A / B\r\nTTITLE0=\r\nTTITLE1=..\r\nTTITLE2= . \\t.\r\n.\r\n");
  std::vector<TListItem> items = ListDisc();
  TVectorItemList list(items);
  TPlatformScope platform;
  LookupCDDB(list, 0);
  EXPECT_EQ(items[0].Title, "Track 01");
  EXPECT_EQ(items[1].Title, "Track 02");
  EXPECT_EQ(items[2].Title, "Track 03");
  EXPECT_EQ(items[1].Column(2), "B");

  TTempHome out;
  TConverter converter;
  converter.TargetFolder = out.Path() + "/";
  converter.ConvertToWav(InfoFromListItem(items[1]));
  EXPECT_EQ(converter.OutputPath, out / "Track 02.wav");
}

// Answer 210: several entries match exactly. The user picks one, the first
// preselected; declining reads nothing and says nothing; without a user
// (the console platform) the first is read.
TEST_F(CDDB, SeveralExactMatchesLetTheUserPick) {
  const std::string query =
      "210 Found exact matches, list follows (until terminating `.')\r\n"
      "rock 7a0b4c0d Some Artist / Some Album\r\n"
      "misc 7a0b4c0d Other\\tArtist / Other Album\r\n"
      ".\r\n";
  std::string misc = kEntry;
  misc.replace(4, 4, "misc");
  struct {
    int choice;  // -2: no user
    const char* read;  // the read request's category, or nothing
  } cases[] = {{0, "rock"}, {1, "misc"}, {-1, nullptr}, {-2, "rock"}};
  for (const auto& c : cases) {
    std::remove((*Home / "requests.log").c_str());
    AnswerQueryAndRead(query, kEntry);
    std::vector<TListItem> items = ListDisc();
    TVectorItemList list(items);
    std::unique_ptr<TPlatformScope> platform;
    if (c.choice != -2) {
      platform = std::make_unique<TPlatformScope>();
      platform->Recorder.Choice = c.choice;
    }
    LookupCDDB(list, 0);
    std::vector<std::string> requests = Requests();
    if (platform) {
      EXPECT_EQ(platform->Recorder.ChoiceItems,
                (std::vector<std::string>{"Some Artist / Some Album (rock)", "Other Artist / Other Album (misc)"}));
      EXPECT_TRUE(platform->Recorder.Messages.empty());
    }
    if (!c.read) {
      EXPECT_EQ(requests.size(), 1u);
      EXPECT_EQ(items[0].Title, "Track 01");
      continue;
    }
    ASSERT_EQ(requests.size(), 2u) << c.choice;
    EXPECT_NE(requests[1].find(std::string("cddb+read+") + c.read + "+7a0b4c0d+"), std::string::npos) << requests[1];
    EXPECT_EQ(items[0].Title, "First");
  }
}

// DYEAR gives the year when it is one; DGENRE gives the genre, one of ours or
// its own text outside our table (kept as the genre's text); without it the
// category does.
TEST_F(CDDB, YearAndGenreFromTheEntry) {
  struct {
    const char* category;
    const char* lines;
    const char* year;
    int genre;
    const char* genreText;
  } cases[] = {
      {"misc", "DYEAR=1999\r\nDGENRE=Jazz\r\n", "1999", GenreIndex("Jazz"), "Jazz"},
      {"rock", "DYEAR= 2003 \r\nDGENRE=Post-Nothing\r\n", "2003", -1, "Post-Nothing"},
      {"folk", "DGENRE=Klezmer\r\n", "", -1, "Klezmer"},
      {"misc", "DGENRE=Misc\r\n", "", -1, "Misc"},
      {"misc", "DYEAR=19x9\r\nDGENRE=\r\n", "", -1, ""},
      {"rock", "DYEAR=12345\r\n", "", GenreIndex("Rock"), "Rock"},
  };
  for (const auto& c : cases) {
    AnswerQueryAndRead("200 rock 7a0b4c0d x\r\n", std::string("210 ") + c.category + " 7a0b4c0d\r\nDTITLE=A / B\r\n" +
                                                      c.lines + "TTITLE0=1\r\nTTITLE1=2\r\nTTITLE2=3\r\n.\r\n");
    std::vector<TListItem> items = ListDisc();
    TVectorItemList list(items);
    LookupCDDB(list, 0);
    EXPECT_EQ(items[0].Column(6), c.year) << c.lines;
    EXPECT_EQ(items[0].Column(5), std::to_string(c.genre)) << c.lines;
    EXPECT_EQ(items[0].Genre, c.genreText) << c.lines;
  }
}

// A compilation in the format's convention: the disc artist "Various" and
// each title "Artist / Title", or every title so written: each track gets its
// own artist, the disc's stays the album artist. A title with " / " on a
// disc of one artist stays whole.
TEST_F(CDDB, CompilationsSplitEachTitle) {
  struct {
    const char* entry;
    const char* artists[3];
    const char* titles[3];
  } cases[] = {
      {"DTITLE=Various / Hits\r\nTTITLE0=Ann / One\r\nTTITLE1=Bob / Two / Three\r\nTTITLE2=Solo\r\n",
       {"Ann", "Bob", "Various"}, {"One", "Two / Three", "Solo"}},
      {"DTITLE=The Label / Sampler\r\nTTITLE0=Ann / One\r\nTTITLE1=Bob / Two\r\nTTITLE2=Cy / Three\r\n",
       {"Ann", "Bob", "Cy"}, {"One", "Two", "Three"}},
      {"DTITLE=Band / Album\r\nTTITLE0=Either / Or\r\nTTITLE1=Two\r\nTTITLE2=Three\r\n",
       {"Band", "Band", "Band"}, {"Either / Or", "Two", "Three"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    AnswerQueryAndRead("200 rock 7a0b4c0d x\r\n", std::string("210 rock 7a0b4c0d\r\n") + c.entry + ".\r\n");
    std::vector<TListItem> items = ListDisc();
    TVectorItemList list(items);
    LookupCDDB(list, 0);
    const std::string discArtist = std::string(c.entry).substr(7, std::string(c.entry).find(" / ") - 7);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(items[i].Artist, c.artists[i]);
      EXPECT_EQ(items[i].Title, c.titles[i]);
      bool albumArtist = false;
      for (const auto& [name, value] : items[i].Extras) albumArtist = albumArtist || (name == "ALBUMARTIST" && value == discArtist);
      EXPECT_TRUE(albumArtist) << discArtist;
    }
  }
}

// Records in the code page of another script, which nothing in them names: a
// detector of encodings tells which, and they are read in it. A Latin-1
// record stays Latin-1 (Windows-1252).
TEST_F(CDDB, RecordsOfOtherScriptsAreReadInTheirOwn) {
  struct {
    const char* encoding;  // as the server sends the record
    const char* artist;
    const char* album;
    const char* titles[3];
  } cases[] = {
      {"gb18030", "韩宝仪", "粤语精选", {"往事只能回味", "舞女泪", "无言的结局"}},
      {"shift_jis", "美空ひばり", "ゴールデン・ベスト", {"川の流れのように", "悲しい酒", "愛燦燦"}},
      {"cp1251", "Кино", "Группа крови", {"Оставайся Собой", "Закрой за мной дверь", "Война"}},
      {"cp1252", "Björk", "Homogénic", {"Jóga", "Unravel", "Bachelorette"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    const std::string record = std::string("210 rock 7a0b4c0d\r\nDTITLE=") + c.artist + " / " + c.album +
                               "\r\nTTITLE0=" + c.titles[0] + "\r\nTTITLE1=" + c.titles[1] + "\r\nTTITLE2=" +
                               c.titles[2] + "\r\n.\r\n";
    Answer("{\"query\": {\"body\": \"200 rock 7a0b4c0d x\"}, \"read\": {\"encoding\": \"" + std::string(c.encoding) +
           "\", \"body\": " + Json(record) + "}}");
    std::vector<TListItem> items = ListDisc();
    TVectorItemList list(items);
    LookupCDDB(list, 0);
    EXPECT_EQ(items[0].Artist, c.artist);
    EXPECT_EQ(items[0].Album, c.album);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(items[i].Title, c.titles[i]);
  }
}

// With an e-mail address in the settings its user and host parts greet the
// server; words the user typed are escaped so they cannot change the request.
// Without a usable address, the computer's name greets as before.
TEST_F(CDDB, GreetingCarriesTheEmailAddress) {
  struct {
    const char* address;
    std::string hello;
  } cases[] = {
      {"joe@example.org", "&hello=joe+example.org+WVM2003+1.0&proto=6"},
      {" jo+e&proto=1@mail.example.org ", "&hello=jo%2Be%26proto%3D1+mail.example.org+WVM2003+1.0&proto=6"},
      {"", "&hello=Unknown+" + CDDBUrlWord(LocalComputerName()) + "+WVM2003+1.0&proto=6"},
      {"no-at-sign.example.org", "&hello=Unknown+" + CDDBUrlWord(LocalComputerName()) + "+WVM2003+1.0&proto=6"},
      {"a@b@example.org", "&hello=Unknown+" + CDDBUrlWord(LocalComputerName()) + "+WVM2003+1.0&proto=6"},
      {"joe@localhost", "&hello=Unknown+" + CDDBUrlWord(LocalComputerName()) + "+WVM2003+1.0&proto=6"},
      {"jo e@example.org", "&hello=Unknown+" + CDDBUrlWord(LocalComputerName()) + "+WVM2003+1.0&proto=6"},
      {"joe@exa&mple.org", "&hello=Unknown+" + CDDBUrlWord(LocalComputerName()) + "+WVM2003+1.0&proto=6"},
  };
  for (const auto& c : cases) {
    WriteExtraSetting(kCDDBEmailKey, c.address);
    TCDDBConnect client;
    ApplyLookupSettings(client);
    std::string url = client.BuildRequestURL("cddb+query+x");
    EXPECT_EQ(url.substr(url.find("&hello=")), c.hello) << c.address;
  }
  WriteExtraSetting(kCDDBEmailKey, "");
}

// wavemill.conf keeps every key through a write, a damaged one reads as
// defaults, and a write that cannot be put in place is reported and leaves
// what stood there.
TEST_F(CDDB, EmailSettingIsWrittenSafely) {
  std::string conf = ExtraSettingsFileName();
  WriteExtraSetting("other/key", "kept");
  WriteExtraSetting(kCDDBEmailKey, "joe@example.org");
  EXPECT_EQ(ReadExtraSetting("other/key"), "kept");
  EXPECT_EQ(CDDBEmailAddress(), "joe@example.org");

  WriteFileBytes(conf, {0xFF, 0x00, '[', '[', '=', '\n', 0x80});
  EXPECT_EQ(CDDBEmailAddress(), "");

  // A pipe at its name is never opened (that would wait for a writer): defaults at
  // once, and a write replaces it. The alarm ends a run that hangs.
  std::remove(conf.c_str());
  ASSERT_EQ(::mkfifo(conf.c_str(), 0600), 0);
  ::alarm(20);
  EXPECT_EQ(CDDBEmailAddress(), "");
  WriteExtraSetting(kCDDBEmailKey, "ann@example.org");
  ::alarm(0);
  EXPECT_EQ(CDDBEmailAddress(), "ann@example.org");

  std::remove(conf.c_str());
  ASSERT_TRUE(::Run("mkdir -p " + Quote(conf + "/inside")));
  EXPECT_THROW(WriteExtraSetting(kCDDBEmailKey, "joe@example.org"), std::runtime_error);
  EXPECT_TRUE(::Run("test -d " + Quote(conf + "/inside")));
  ASSERT_TRUE(::Run("rm -rf " + Quote(conf)));
  EXPECT_TRUE(Capture("ls " + Quote(ConfigFolder())).find("wavemill.conf.") == std::string::npos);  // no temporary left
}

namespace {
// A window that the user cancels the lookup in after a few of its event rounds.
class TCancellingPlatform : public TRecordingPlatform {
public:
  void ProcessMessages() override {
    TRecordingPlatform::ProcessMessages();
    if (Processed == CancelAt) CancelCDDBLookup();
  }
  int CancelAt = 20;
};
}  // namespace

// The exchanges run off the window's thread: the window keeps processing its
// events while the server is silent, and a cancel ends the lookup at once,
// leaving the items as listed and saying nothing.
TEST_F(CDDB, ExchangesLeaveTheWindowFreeAndCancelAtOnce) {
  Answer("{\"query\": {\"delay\": 20, \"body\": \"200 rock 7a0b4c0d A / B\"}, \"read\": {\"body\": " + Json(kEntry) + "}}");
  std::vector<TListItem> items = ListDisc();
  TVectorItemList list(items);
  TCancellingPlatform platform;
  SetPlatform(&platform);
  std::vector<bool> waiting;
  const auto start = std::chrono::steady_clock::now();
  LookupCDDB(list, 0, [&](bool on) { waiting.push_back(on); });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  SetPlatform(nullptr);
  EXPECT_GE(platform.Processed, platform.CancelAt);
  EXPECT_LT(seconds, 5.0);  // far from the server's 20 s
  EXPECT_EQ(waiting, (std::vector<bool>{true, false}));
  EXPECT_TRUE(platform.Messages.empty());
  EXPECT_TRUE(platform.Errors.empty());
  EXPECT_EQ(items[0].Title, "Track 01");
  // The next lookup runs as usual.
  AnswerQueryAndRead("200 rock 7a0b4c0d A / B\r\n", kEntry);
  LookupCDDB(list, 0);
  EXPECT_EQ(items[0].Title, "First");
}

// CD-Text names the listed tracks; a CDDB entry still wins, and a lookup that
// finds nothing or fails leaves the CD-Text names.
TEST_F(CDDB, CdTextNamesTheTracksUnlessTheCddbAnswers) {
  TTempHome home;
  const TDiscImage named = MakeDiscImage(home.Path(), "named", {{true, 150}, {true, 300}, {true, 225}});
  const std::vector<uint8_t> bytes = ReadFileBytes(named.Cue);
  WriteFileText(named.Cue, "TITLE \"Disc Title\"\nPERFORMER \"Disc Artist\"\n" +
                               Replaced(std::string(bytes.begin(), bytes.end()), "TRACK 01 AUDIO\n",
                                        "TRACK 01 AUDIO\n    TITLE \"From Text\"\n"));
  struct {
    std::string answers;
    const char* caption;
    const char* album;
  } cases[] = {
      {"{\"query\": {\"body\": \"202 No match for disc ID 1a02a103.\"}}", "From Text", "Disc Title"},
      {"{\"query\": {\"status\": 500, \"body\": \"oops\"}}", "From Text", "Disc Title"},
      {"{\"query\": {\"body\": \"200 rock 7a0b4c0d A / B\"}, \"read\": {\"body\": " + Json(kEntry) + "}}", "First",
       "Some Album"},
  };
  TPlatformScope platform;
  // The only image drive, so that its letter is D or near it.
  setenv("WAVEMILL_CD_IMAGES", named.Cue.c_str(), 1);
  struct TRestore {
    ~TRestore() { setenv("WAVEMILL_CD_IMAGES", (Disc.Cue + ":" + Other.Cue).c_str(), 1); }
  } restore;
  int drive = -1;
  for (uint32_t d = 0; d < CDDriveCount() && drive < 0; ++d)
    if (CDDrivePath(d) == named.Cue) drive = int(d);
  ASSERT_GE(drive, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers);
    Answer(c.answers);
    std::vector<TListItem> items;
    TVectorItemList list(items);
    try {
      ListCDTracks(list, drive);
    } catch (const ECDDBError&) {  // the failed exchange, as the window reports it
    }
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].Title, c.caption);
    EXPECT_EQ(items[1].Title, std::string(c.caption) == "First" ? "Second" : "Track 02");
    EXPECT_EQ(items[0].Album, c.album);
  }
}
