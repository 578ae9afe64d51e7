// SPDX-License-Identifier: GPL-3.0-or-later
// The CUETools database: the table of contents and its id against published
// vectors, the disc and track CRCs against zlib's crc32 over the same
// samples, the XML answer and the verdicts, the lookup on the tests' server.
#include <gtest/gtest.h>

#include <zlib.h>

#include <random>

#include "app/common.h"
#include "cd/CTDB.h"
#include "tests/TestSupport.h"

namespace {

// A table of contents from a CDTOC-style list of start frames (lead-in
// included) and the lead-out; the tracks in `data` are data tracks.
TCDToc Toc(const std::vector<int32_t>& starts, int32_t leadout, const std::vector<size_t>& data = {}) {
  TCDToc toc;
  toc.Starts = starts;
  toc.Audio.assign(starts.size(), true);
  for (size_t d : data) toc.Audio[d] = false;
  toc.Leadout = leadout;
  return toc;
}

std::string ReadFileText(const std::string& path) {
  const std::vector<uint8_t> b = ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

const TCDToc kPlainDisc = Toc({0x96, 0x2D2B, 0x6256, 0xB327}, 0xD84A);

}  // namespace

TEST(CTDB, TocTextAndIdMatchPublishedVectors) {
  EXPECT_EQ(CTDBTocText(kPlainDisc), "0:11413:25024:45713:55220");
  EXPECT_EQ(CTDBTocId(kPlainDisc), "VukMWWItblELRM.CEFpXxw0FlME-");
  // The id leaves out the first track's pregap: the same disc 32 sectors later has it too.
  TCDToc later = kPlainDisc;
  for (int32_t& s : later.Starts) s += 32;
  later.Leadout += 32;
  EXPECT_EQ(CTDBTocText(later), "32:11445:25056:45745:55252");
  EXPECT_EQ(CTDBTocId(later), CTDBTocId(kPlainDisc));
  // An enhanced CD: the data track marked in the text; its audio ends a session
  // gap before the data, so its id is that of the audio alone.
  const TCDToc extra = Toc({0x96, 0x2D2B, 0x6256, 0xB327 + 11400}, 0xD84A + 30000, {3});
  EXPECT_EQ(CTDBTocText(extra), "0:11413:25024:-57113:85220");
  EXPECT_EQ(CTDBTocId(extra), CTDBTocId(Toc({0x96, 0x2D2B, 0x6256}, 0xB327)));
  // A disc whose first track is data: the audio counts from its own first track.
  const TCDToc mixed = Toc({0x96, 0x1000, 0x2D2B, 0x6256}, 0xB327, {0});
  EXPECT_EQ(CTDBTocText(mixed), "-0:3946:11413:25024:45713");
  EXPECT_EQ(CTDBTocId(mixed), CTDBTocId(Toc({0x1000, 0x2D2B, 0x6256}, 0xB327)));
  EXPECT_EQ(CTDBTocId(Toc({0x96}, 0x2000, {0})), "");
}

// Each track's CRC and the disc's, taken by the taps from blocks of awkward
// sizes on every checksum path the processor runs, against zlib's crc32 over
// the stretches the database keeps.
TEST(CTDB, DiscAndTrackCrcsAreCrc32OfTheKeptSamples) {
  std::mt19937 random(48);
  struct TCase {
    std::vector<uint64_t> Frames;  // of each track
  };
  // Ending on a whole row and not; one track; a last track hardly longer than the trimmed tail.
  const TCase cases[] = {{{3 * kCTDBStride, 2 * kCTDBStride, 4 * kCTDBStride}},
                         {{20000, 13001, 31117}},
                         {{50000}},
                         {{40000, 12000}}};
  for (int path = 0; path <= int(WidestChecksumPath()); ++path)
    for (const TCase& c : cases) {
      uint64_t total = 0;
      for (uint64_t f : c.Frames) total += f;
      std::vector<uint8_t> pcm(size_t(total) * 4);
      for (uint8_t& b : pcm) b = uint8_t(random());
      const uint64_t tail = CTDBTail(total);
      std::vector<std::unique_ptr<TCTDBTap>> taps;
      uint64_t at = 0;
      for (size_t t = 0; t < c.Frames.size(); ++t) {
        taps.push_back(std::make_unique<TCTDBTap>(c.Frames[t], t == 0, t + 1 == c.Frames.size(), tail,
                                                  TChecksumPath(path)));
        const uint64_t end = at + 4 * c.Frames[t];
        for (uint32_t block = 4099; at < end; block = block * 7 % 65521 + 1) {
          const uint32_t n = uint32_t(std::min<uint64_t>(block, end - at));
          taps.back()->Take(TPcmFormat(), pcm.data() + at, n);
          at += n;
        }
      }
      // The tracks' stretches: the first without its first row, the last without the tail.
      uint64_t from = 0;
      std::vector<const TCTDBTap*> all;
      for (size_t t = 0; t < taps.size(); ++t) {
        uint64_t a = from, b = from + c.Frames[t];
        if (t == 0) a += kCTDBStride;
        if (t + 1 == taps.size()) b = total - tail;
        from += c.Frames[t];
        uint32_t got = 0;
        ASSERT_TRUE(taps[t]->TrackCrc(got)) << t;
        EXPECT_EQ(got, uint32_t(crc32(0, pcm.data() + 4 * a, uInt(4 * (b - a))))) << "path " << path << " track " << t;
        // At other offsets, with the samples beyond the track's ends from the tracks beside it.
        const TCTDBTap* previous = t > 0 ? taps[t - 1].get() : nullptr;
        const TCTDBTap* next = t + 1 < taps.size() ? taps[t + 1].get() : nullptr;
        for (const int shift : {30, -588, kCTDBMaxShift, -kCTDBMaxShift, 1, -1}) {
          if (b - a < uint64_t(std::abs(shift))) continue;  // a stretch shorter than the shift
          ASSERT_TRUE(taps[t]->ShiftedTrackCrc(shift, previous, next, got)) << "track " << t << " shift " << shift;
          EXPECT_EQ(got, uint32_t(crc32(0, pcm.data() + 4 * (a + shift), uInt(4 * (b - a)))))
              << "path " << path << " track " << t << " shift " << shift;
        }
        // Without the track beside it, a shift that needs its samples has no CRC.
        if (t > 0) {
          EXPECT_FALSE(taps[t]->ShiftedTrackCrc(-30, nullptr, next, got)) << t;
        }
        if (next) {
          EXPECT_FALSE(taps[t]->ShiftedTrackCrc(30, previous, nullptr, got)) << t;
        }
        all.push_back(taps[t].get());
      }
      uint32_t disc = 0;
      ASSERT_TRUE(CTDBDiscCrc(all, disc));
      const uint64_t a = kCTDBStride, b = total - tail;
      EXPECT_EQ(disc, uint32_t(crc32(0, pcm.data() + 4 * a, uInt(4 * (b - a))))) << "path " << path;
      EXPECT_EQ((b - a) % kCTDBStride, 0u);
      // Without a track, or in another order, there is no disc CRC.
      if (all.size() > 1) {
        EXPECT_FALSE(CTDBDiscCrc({all.begin(), all.end() - 1}, disc));
        std::swap(all.front(), all.back());
        EXPECT_FALSE(CTDBDiscCrc(all, disc));
      }
    }
  // A track cut short has no CRC; so has one shorter than what it leaves out.
  TCTDBTap cut(10000, false, false, 0);
  std::vector<uint8_t> some(4 * 9999);
  cut.Take(TPcmFormat(), some.data(), uint32_t(some.size()));
  uint32_t crc;
  EXPECT_FALSE(cut.TrackCrc(crc));
  TCTDBTap tiny(1000, true, false, 0);
  tiny.Take(TPcmFormat(), some.data(), 4000);
  EXPECT_FALSE(tiny.TrackCrc(crc));
}

TEST(CTDB, ParsesAnswersAndJudges) {
  // The published answer, with a second entry of another pressing.
  const std::string answer =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ctdb xmlns=\"http://db.cuetools.net/ns/mmd-1.0#\">\n"
      " <entry confidence=\"8\" crc32=\"5457b143\" hasparity=\"http://p.cuetools.net/3117474\" id=\"3117474\""
      " npar=\"8\" stride=\"5880\" syndrome=\"tSkrv39Oah9FufT3Z+uMHQ==\" toc=\"0:16032:32072:47282:62810\""
      " trackcrcs=\"97217ee6 dc8a2af2 338369b1 2eac339c\"/>\n"
      " <entry confidence='3' crc32='0000BEEF' trackcrcs='97217ee6 00000001 338369b1 00000002'></entry>\n"
      "</ctdb>\n";
  std::vector<TCTDBEntry> entries;
  ASSERT_TRUE(ParseCTDB(answer, entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Crc, 0x5457b143u);
  EXPECT_EQ(entries[0].Confidence, 8);
  EXPECT_EQ(entries[0].Toc, "0:16032:32072:47282:62810");
  EXPECT_EQ(entries[0].TrackCrcs, (std::vector<uint32_t>{0x97217ee6, 0xdc8a2af2, 0x338369b1, 0x2eac339c}));
  EXPECT_EQ(entries[1].Crc, 0xBEEFu);

  struct TCase {
    const char* Name;
    uint32_t Disc;
    size_t Track;
    uint32_t TrackCrc;
    const char* DiscText;
    const char* TrackText;
  };
  const TCase cases[] = {
      {"first pressing", 0x5457b143, 1, 0xdc8a2af2, "verified (confidence 8 of 11)", "verified (confidence 8 of 11)"},
      {"both agree on a track", 0xBEEF, 0, 0x97217ee6, "verified (confidence 3 of 11)", "verified (confidence 11 of 11)"},
      {"neither", 0x12345678, 3, 0x5, "not verified (confidence 0 of 11)", "not verified (confidence 0 of 11)"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(CTDBDiscVerdict(entries, c.Disc).Text(), c.DiscText) << c.Name;
    EXPECT_EQ(CTDBTrackVerdict(entries, c.Track, 4, c.TrackCrc).Text(), c.TrackText) << c.Name;
  }
  // Another track count: the entries' track CRCs say nothing; no entry at all: not present.
  EXPECT_EQ(CTDBTrackVerdict(entries, 1, 5, 0xdc8a2af2).Text(), "not present in the database");
  EXPECT_EQ(CTDBDiscVerdict({}, 0).Text(), "not present in the database");
  EXPECT_EQ(TCTDBVerdict().Text(), "not checked");

  // Answers that are not, or entries that cannot be read.
  struct TBad {
    std::string Xml;
    bool Answer;
    size_t Entries;
  };
  const TBad bad[] = {
      {"", false, 0},
      {"<html>404</html>", false, 0},
      {"<ctdbx><entry crc32=\"1\" confidence=\"1\"/></ctdbx>", false, 0},
      {"<ctdb><entry crc32=\"1\" confidence=\"1\"", true, 0},                        // cut inside the tag
      {"<ctdb><entry crc32=\"xyz\" confidence=\"1\"/><entry crc32=\"2\"/>", true, 0},  // no valid crc, no confidence
      {"<ctdb><entry crc32=\"123456789\" confidence=\"1\"/>", true, 0},               // nine digits
      {"<ctdb><entry crc32=\"1\" confidence=\"-4\"/><entryx crc32=\"1\" confidence=\"1\"/>", true, 0},
      {"<ctdb><entry crc32=\"1\" confidence=\"2\" trackcrcs=\"12 zz 34\"/>", true, 1},  // no track CRCs
  };
  for (const TBad& b : bad) {
    EXPECT_EQ(ParseCTDB(b.Xml, entries), b.Answer) << b.Xml;
    EXPECT_EQ(entries.size(), b.Entries) << b.Xml;
    for (const TCTDBEntry& e : entries) EXPECT_TRUE(e.TrackCrcs.empty()) << b.Xml;
  }
  // Many entries: only the first kMaxCTDBEntries are taken.
  std::string many = "<ctdb>";
  for (size_t i = 0; i < kMaxCTDBEntries + 10; ++i) many += "<entry crc32=\"1\" confidence=\"1\"/>";
  ASSERT_TRUE(ParseCTDB(many, entries));
  EXPECT_EQ(entries.size(), kMaxCTDBEntries);
}

TEST(CTDB, LooksTheDiscUpOnTheServer) {
  TTempHome home;
  TTestServer server(home.Path());
  ASSERT_GT(server.Port, 0);
  setenv("WAVEMILL_CTDB_SERVER", (server.Base() + "/").c_str(), 1);
  std::string xml, error;
  // Unknown to the database: 404.
  EXPECT_EQ(FetchCTDB(kPlainDisc, xml, error), TCTDBFetch::NotFound);
  const std::vector<std::string> asked = SplitLines(ReadFileText(home / "requests.log"));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "/lookup2.php?version=3&ctdb=1&fuzzy=1&toc=0:11413:25024:45713:55220");
  WriteFileText(home / "answers.json", "{\"ctdb\": {\"body\": \"<ctdb><entry crc32=\\\"1\\\" confidence=\\\"2\\\"/></ctdb>\"}}");
  EXPECT_EQ(FetchCTDB(kPlainDisc, xml, error), TCTDBFetch::Found);
  EXPECT_EQ(xml, "<ctdb><entry crc32=\"1\" confidence=\"2\"/></ctdb>");
  WriteFileText(home / "answers.json", "{\"ctdb\": {\"status\": 503}}");
  EXPECT_EQ(FetchCTDB(kPlainDisc, xml, error), TCTDBFetch::Failed);
  EXPECT_NE(error.find("CUETools database"), std::string::npos) << error;
  setenv("WAVEMILL_CTDB_SERVER", "http://127.0.0.1:1", 1);
  EXPECT_EQ(FetchCTDB(kPlainDisc, xml, error), TCTDBFetch::Failed);
  unsetenv("WAVEMILL_CTDB_SERVER");
}
