// SPDX-License-Identifier: GPL-3.0-or-later
// AccurateRip: checksums of tracks of disc images made here, against an
// implementation of the published algorithm written in this test; the disc's
// ids; the database file and the verdicts, fetched from the tests' server.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <tuple>

#include "app/common.h"
#include "audio/BASSCD.h"
#include "audio/CDImage.h"
#include "cd/AccurateRip.h"
#include "cd/CDTracks.h"
#include "cd/MusicBrainz.h"
#include "cd/RipLog.h"
#include "tests/TestSupport.h"
#include "tests/test_cd_images.h"

namespace {

// The published checksum, as its author posted it: a position multiplier from
// 1, counted only from the fifth sector's end on the first track and up to five
// sectors before the end of the last.
struct TReference {
  uint32_t V1 = 0, V2 = 0, Crc = 0;
};
TReference Reference(const std::vector<uint8_t>& pcm, bool first, bool last) {
  TReference r;
  const uint32_t words = uint32_t(pcm.size() / 4);
  uint32_t from = 0, to = words;
  if (first) from += 2352 * 5 / 4;
  if (last) to -= 2352 * 5 / 4;
  uint32_t multiplier = 1;
  for (uint32_t i = 0; i < words; ++i, ++multiplier) {
    const uint32_t value = uint32_t(pcm[4 * i]) | uint32_t(pcm[4 * i + 1]) << 8 | uint32_t(pcm[4 * i + 2]) << 16 |
                           uint32_t(pcm[4 * i + 3]) << 24;
    if (multiplier < from || multiplier > to) continue;
    r.V1 += multiplier * value;
    const uint64_t product = uint64_t(value) * uint64_t(multiplier);
    r.V2 += uint32_t(product / 0x100000000ull);
    r.V2 += uint32_t(product & 0xFFFFFFFFull);
  }
  // CRC-32 as zip writes it: reflected polynomial 0xEDB88320, bit by bit.
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : pcm) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  r.Crc = ~crc;
  return r;
}

void PutLe(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b += char(uint8_t(v >> (8 * i)));
}

// A database entry: the disc's ids, then (confidence, checksum, checksum of sector 450) per track.
struct TSlot {
  int Confidence;
  uint32_t Checksum;
  uint32_t Sector450 = 0x5A5A5A5A;
};
std::string Entry(const TAccurateRipIds& ids, const std::vector<TSlot>& tracks) {
  std::string b(1, char(tracks.size()));
  PutLe(b, ids.Id1);
  PutLe(b, ids.Id2);
  PutLe(b, ids.CDDBId);
  for (const TSlot& t : tracks) {
    b += char(t.Confidence);
    PutLe(b, t.Checksum);
    PutLe(b, t.Sector450);
  }
  return b;
}

// The published checksum of one sector: sector 450 of a track, its 588 sample
// words times 1 to 588.
uint32_t Sector450(const std::vector<uint8_t>& pcm) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 588; ++i) {
    const uint8_t* p = pcm.data() + (450 * 588 + i) * 4;
    sum += (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24) * (i + 1);
  }
  return sum;
}

}  // namespace

TEST(AccurateRip, ChecksumsOfImageTracksFollowThePublishedAlgorithm) {
  TTempHome home;
  // A three-track disc (first, middle, last track) and a one-track disc (first and last at once).
  const TDiscImage three = MakeDiscImage(home.Path(), "three", {{true, 150}, {true, 300, 0, 20}, {true, 225}});
  const TDiscImage one = MakeDiscImage(home.Path(), "one", {{true, 40}});
  setenv("WAVEMILL_CD_IMAGES", (three.Cue + ":" + one.Cue).c_str(), 1);
  struct TCase {
    const TDiscImage* Disc;
    int Track;
    bool First, Last;
  } cases[] = {{&three, 0, true, false}, {&three, 1, false, false}, {&three, 2, false, true}, {&one, 0, true, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Disc->Cue + " track " + std::to_string(c.Track));
    const int drive = CDDriveOfPath(c.Disc->Cue);
    const std::vector<uint8_t> pcm = RipTrack(drive, c.Track);
    ASSERT_EQ(pcm, c.Disc->Pcm[size_t(c.Track)]);
    const TReference want = Reference(pcm, c.First, c.Last);
    // Blocks of uneven sizes, one ending inside a sample; small and large ones
    // take the processor's narrow and wide ways.
    TAccurateRipTap tap(pcm.size() / 4, c.First, c.Last);
    const TPcmFormat cd{44100, 2, 0, TSampleFormat::S16};
    size_t at = 0;
    for (size_t n : {size_t(3), size_t(4097), size_t(200), size_t(10240)})
      for (; at < pcm.size() && n; n = 0) {
        const size_t take = std::min(n, pcm.size() - at);
        tap.Take(cd, pcm.data() + at, uint32_t(take));
        at += take;
      }
    tap.Take(cd, pcm.data() + at, uint32_t(pcm.size() - at));
    EXPECT_TRUE(tap.Whole());
    EXPECT_EQ(tap.V1(), want.V1);
    EXPECT_EQ(tap.V2(), want.V2);
    EXPECT_EQ(tap.Crc32(), want.Crc);
    EXPECT_NE(tap.V1(), tap.V2());  // a real pattern gives the two versions apart
  }
  unsetenv("WAVEMILL_CD_IMAGES");
}

// How gtest names the ways in its messages and the tests' names.
void PrintTo(TChecksumPath path, std::ostream* os) {
  static const char* const names[] = {"Plain", "Sse41Pclmul", "Avx2Vpclmulqdq", "Avx512"};
  *os << names[int(path)];
}

// Each way of computing the checksums that this processor runs, held against
// zlib's CRC-32 and the published sums: lengths around the folds' block sizes,
// starts off any alignment, blocks that end inside a sample. A way the
// processor lacks is reported skipped, under its name.
class ChecksumPath : public testing::TestWithParam<TChecksumPath> {};

TEST_P(ChecksumPath, GivesZlibsCrcAndThePublishedSums) {
  const TChecksumPath path = GetParam();
  if (path > WidestChecksumPath()) GTEST_SKIP() << "this processor cannot run " << testing::PrintToString(path);
  std::vector<uint8_t> bytes(40000);
  uint32_t seed = 12345;
  for (uint8_t& b : bytes) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 23);
  const TPcmFormat cd{44100, 2, 0, TSampleFormat::S16};
  struct TCase {
    size_t Length;
    bool First, Last;
  } cases[] = {{0, false, false},    {1, false, false},    {3, false, false},    {15, false, false},
               {16, false, false},   {63, false, false},   {64, false, false},   {65, false, false},
               {127, false, false},  {128, false, false},  {129, false, false},  {191, false, false},
               {256, false, false},  {383, false, false},  {1000, false, false}, {4096, false, false},
               {4099, false, false}, {8190, false, false}, {30000, true, false}, {30001, false, true},
               {39980, true, true}};
  for (const TCase& c : cases)
    for (size_t start : {0, 1, 2, 3, 5, 8, 13}) {
      SCOPED_TRACE(std::to_string(c.Length) + " bytes from " + std::to_string(start));
      const uint8_t* pcm = bytes.data() + start;
      const std::vector<uint8_t> track(pcm, pcm + c.Length);
      const TReference want = Reference(track, c.First, c.Last);
      const uint32_t zlib = uint32_t(crc32(0, pcm, uInt(c.Length)));
      // In one block; in blocks of whole samples (the folds go on across them);
      // a first block that ends inside a sample.
      for (size_t block : {c.Length, size_t(132), size_t(4097)}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        TAccurateRipTap tap(c.Length / 4, c.First, c.Last, path);
        for (size_t at = 0; at < c.Length;) {
          const size_t take = std::min(block ? block : 1, c.Length - at);
          tap.Take(cd, pcm + at, uint32_t(take));
          at += take;
        }
        EXPECT_EQ(tap.Crc32(), zlib);
        EXPECT_EQ(tap.V1(), want.V1);
        EXPECT_EQ(tap.V2(), want.V2);
      }
    }
}

INSTANTIATE_TEST_SUITE_P(AccurateRip, ChecksumPath,
                         testing::Values(TChecksumPath::Plain, TChecksumPath::Fold128, TChecksumPath::Fold256,
                                         TChecksumPath::Fold256Avx512),
                         [](const testing::TestParamInfo<TChecksumPath>& info) {
                           return testing::PrintToString(info.param);
                         });

TEST(AccurateRip, DiscIdsNameTheDatabaseFile) {
  // The worked example's disc (CDDB id 16029803): track starts at the LSNs 0,
  // 18633 and 35937, lead-out 49833; then the same disc with its last track a data track.
  TCDToc audio;
  audio.Starts = {150, 18783, 36087};
  audio.Audio = {true, true, true};
  audio.Leadout = 49983;
  TCDToc enhanced = audio;
  enhanced.Audio = {true, true, false};
  // An enhanced CD of 10 audio tracks and a data track, whose ids the
  // established rippers publish: its audio session ends at 270335, the data
  // track starts at 281735 and the disc's lead-out is 333801.
  TCDToc extra;
  extra.Starts = {150, 12767, 40487, 63225, 93410, 118115, 151865, 184340, 215260, 247455, 281735};
  extra.Audio.assign(11, true);
  extra.Audio[10] = false;
  extra.Leadout = 333801;
  // A disc whose first track is data, then 28 audio tracks, lead-out 261976:
  // its published ids are 00517a54, 05a845d2 and af0da31d. Its track starts
  // are not published; these are made here to give exactly those ids.
  TCDToc mixed;
  mixed.Starts = {150,    55852,  73095,  79836,  96801,  102166, 112014, 123224, 148282, 156622,
                  161051, 163606, 164485, 172290, 185225, 195012, 198779, 219973, 224406, 227911,
                  237518, 238474, 239678, 242325, 247576, 248693, 254899, 255852, 256461};
  mixed.Audio.assign(29, true);
  mixed.Audio[0] = false;
  mixed.Leadout = 261976;
  struct TCase {
    const TCDToc* Toc;
    const char* Url;
  } cases[] = {
      // 0+18633+35937+49833 = 0x197d3; 1*1 + 18633*2 + 35937*3 + 49833*4 = 0x5415a
      {&audio, "accuraterip/3/d/7/dBAR-003-000197d3-0005415a-16029803.bin"},
      // the data track leaves the sums, the count and the lead-out's multiplier:
      // 0+18633+49833 = 0x10b72; 1 + 18633*2 + 49833*3 = 0x2d98e
      {&enhanced, "accuraterip/2/7/b/dBAR-002-00010b72-0002d98e-16029803.bin"},
      {&extra, "accuraterip/9/1/4/dBAR-010-00164419-00b9f6e2-9e11600b.bin"},
      // the audio tracks weighted 1 to 28 by their place, not by their numbers 2 to 29
      {&mixed, "accuraterip/4/5/a/dBAR-028-00517a54-05a845d2-af0da31d.bin"},
  };
  for (const TCase& c : cases) EXPECT_EQ(AccurateRipIds(*c.Toc).UrlPath(), c.Url);
}

// The v1 and v2 checksums are judged apart, each with the largest confidence
// of an entry that holds it (a two-track disc's file as the database serves
// it: one pressing's rips submitted with v1, another's with v2). A disc whose
// first track is data has its entries' tracks by disc track: the first holds
// nothing, the last audio track has none.
TEST(AccurateRip, VersionsAreJudgedApartAndDataFirstKeepsItsPlace) {
  TAccurateRipIds ids;
  ids.AudioTracks = 2;
  ids.Id1 = 0x0000f21c;
  ids.Id2 = 0x00027ef8;
  ids.CDDBId = 0x05021002;
  const uint32_t v1[] = {0x8A4F0E11, 0x1C99B03D}, v2[] = {0x6F2E71A0, 0xD00B7A24};
  const std::vector<TAccurateRipEntry> entries =
      ParseAccurateRip(Entry(ids, {{12, v1[0]}, {20, v1[1]}}) + Entry(ids, {{7, v2[0]}, {7, v2[1]}}) +
                       Entry(ids, {{3, v1[0]}, {2, 0x01020304}}));
  ASSERT_EQ(entries.size(), 3u);
  struct TCase {
    int Slot;
    uint32_t V1, V2;
    const char* Verdict;
  } cases[] = {
      {0, v1[0], v2[0], "accurately ripped (v1 confidence 12, v2 confidence 7)"},
      {1, v1[1], v2[1], "accurately ripped (v1 confidence 20, v2 confidence 7)"},
      {1, 0x55555555, v2[1], "accurately ripped (v2 confidence 7)"},
      {0, v1[0], 0x55555555, "accurately ripped (v1 confidence 12)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Verdict);
    const TAccurateRipVerdict verdict = AccurateRipVerdict(entries, ids, c.Slot, c.V1, c.V2);
    EXPECT_EQ(verdict.Text(), c.Verdict);
    EXPECT_EQ(verdict.Remote.size(), 3u);  // every entry's sum of the track, for the log
  }

  // Data, then two audio tracks: slot 0 is the data track's (confidence 0), slot 1 the first audio track's.
  TAccurateRipIds mixed = ids;
  const std::vector<TAccurateRipEntry> data = ParseAccurateRip(Entry(mixed, {{0, 0}, {9, v1[0]}}));
  EXPECT_EQ(AccurateRipVerdict(data, mixed, 1, v1[0], v2[0]).Text(), "accurately ripped (v1 confidence 9)");
  EXPECT_EQ(AccurateRipVerdict(data, mixed, 2, v1[0], v2[0]).Text(), "not present in database");
}

TEST(AccurateRip, EveryEntryOfTheFileDecidesItsTracks) {
  TAccurateRipIds ids;
  ids.AudioTracks = 3;
  ids.Id1 = 0x197d3;
  ids.Id2 = 0x5415a;
  ids.CDDBId = 0x16029803;
  TAccurateRipIds other = ids;
  other.Id1 += 1;
  // Two pressings of the disc; an entry of another disc; a cut entry at the end.
  const std::string file = Entry(ids, {{12, 0x11111111}, {12, 0x22222222}, {0, 0}}) +
                           Entry(ids, {{3, 0xAAAAAAAA}, {5, 0x22222222}, {0, 0}}) +
                           Entry(other, {{99, 0x33333333}, {99, 0x44444444}, {99, 0x55555555}}) +
                           Entry(ids, {{7, 0x55555555}, {7, 0x55555555}, {7, 0x55555555}}).substr(0, 30);
  const std::vector<TAccurateRipEntry> entries = ParseAccurateRip(file);
  ASSERT_EQ(entries.size(), 3u);
  struct TCase {
    int Track;
    uint32_t V1, V2;
    const char* Verdict;
  } cases[] = {
      {0, 0x11111111, 0x99999999, "accurately ripped (v1 confidence 12)"},  // v1 matches the first pressing
      {0, 0x98989898, 0xAAAAAAAA, "accurately ripped (v2 confidence 3)"},   // v2 matches the second
      {1, 0x22222222, 0x01010101, "accurately ripped (v1 confidence 12)"},  // both pressings agree: the larger
      {0, 0x12121212, 0x34343434, "NOT accurate"},
      {2, 0x55555555, 0x55555555, "not present in database"},  // no rip of it (confidence 0); another disc's does not count
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Verdict);
    EXPECT_EQ(AccurateRipVerdict(entries, ids, c.Track, c.V1, c.V2).Text(), c.Verdict);
  }
  // Malformed files: no crash, no hang, only whole entries.
  for (const std::string& bad : {std::string(), file.substr(0, 12), std::string(1, '\xff') + file.substr(1, 40),
                                 std::string(13, '\0')}) {
    const auto got = ParseAccurateRip(bad);
    EXPECT_LE(got.size(), 1u);
    for (const TAccurateRipEntry& e : got) EXPECT_EQ(e.Checksum.size(), e.Confidence.size());
  }
}

TEST(AccurateRip, FetchesTheDiscsFileFromTheServer) {
  TTempHome home;
  TTestServer server(home.Path());
  ASSERT_GT(server.Port, 0);
  TAccurateRipIds ids;
  ids.AudioTracks = 3;
  ids.Id1 = 0x197d3;
  ids.Id2 = 0x5415a;
  ids.CDDBId = 0x16029803;
  const std::string file = Entry(ids, {{2, 1}, {2, 2}, {2, 3}});
  ASSERT_TRUE(::Run("mkdir -p " + Quote(home / "accuraterip/3/d/7")));
  WriteFileText(home / ids.UrlPath(), file);
  setenv("WAVEMILL_ACCURATERIP_SERVER", (server.Base() + "/").c_str(), 1);
  std::string got, error;
  EXPECT_EQ(FetchAccurateRip(ids, got, error), TAccurateRipFetch::Found);
  EXPECT_EQ(got, file);
  TAccurateRipIds unknown = ids;
  unknown.Id2 += 1;
  EXPECT_EQ(FetchAccurateRip(unknown, got, error), TAccurateRipFetch::NotFound);
  // A server that fails, and none at all.
  WriteFileText(home / "answers.json", "{\"accuraterip\": {\"status\": 500}}");
  EXPECT_EQ(FetchAccurateRip(ids, got, error), TAccurateRipFetch::Failed);
  EXPECT_NE(error.find("AccurateRip database"), std::string::npos) << error;  // not another service's name
  setenv("WAVEMILL_ACCURATERIP_SERVER", "http://127.0.0.1:1", 1);
  EXPECT_EQ(FetchAccurateRip(ids, got, error), TAccurateRipFetch::Failed);
  unsetenv("WAVEMILL_ACCURATERIP_SERVER");
}

// A drive's read offset: an image read as a device (through libcdio and
// paranoia, as a real drive is) comes out shifted by exactly that many
// samples, silent beyond the disc's audio; the same image read as an image
// is not shifted.
TEST(AccurateRip, ReadOffsetShiftsWhatADeviceReads) {
  TTempHome home;
  const TDiscImage disc = MakeDiscImage(home.Path(), "disc", {{true, 30}, {true, 45, 0, 6}, {true, 20}});
  std::vector<uint8_t> whole(size_t(disc.Frames) * 2352);  // the disc's audio from sector 0 on
  for (size_t i = 0; i < whole.size() / 4; ++i) {
    const int16_t left = int16_t(9000 * std::sin(double(i) * 0.031 + double(i % 7)) );
    const int16_t right = int16_t(7000 * std::sin(double(i) * 0.057));
    whole[4 * i] = uint8_t(left), whole[4 * i + 1] = uint8_t(uint16_t(left) >> 8);
    whole[4 * i + 2] = uint8_t(right), whole[4 * i + 3] = uint8_t(uint16_t(right) >> 8);
  }
  WriteFileBytes(disc.Data, whole);
  setenv("WAVEMILL_CD_DEVICES", disc.Cue.c_str(), 1);
  setenv("WAVEMILL_CD_IMAGES", disc.Cue.c_str(), 1);
  const int device = CDDriveOfPath(disc.Cue);
  int image = -1;
  for (uint32_t d = uint32_t(device) + 1; d < CDDriveCount(); ++d)
    if (CDDrivePath(d) == disc.Cue) image = int(d);
  ASSERT_TRUE(CDIsDevice(uint32_t(device)));
  ASSERT_GT(image, device);
  for (int offset : {0, 667, -1234, kMaxReadOffset, -kMaxReadOffset}) {
    CDSetReadOffset(offset);
    for (int t = 0; t < 3; ++t) {
      SCOPED_TRACE("offset " + std::to_string(offset) + " track " + std::to_string(t + 1));
      const size_t start = size_t(disc.Lba[size_t(t)] - 150) * 2352;
      const size_t end = t < 2 ? size_t(disc.Lba[size_t(t) + 1] - 150) * 2352 : whole.size();
      std::vector<uint8_t> want(end - start, 0);
      for (size_t i = 0; i < want.size(); ++i) {
        const int64_t at = int64_t(start + i) + int64_t(offset) * 4;
        if (at >= 0 && at < int64_t(whole.size())) want[i] = whole[size_t(at)];
      }
      EXPECT_TRUE(RipTrack(device, t) == want);
      EXPECT_TRUE(RipTrack(image, t) == std::vector<uint8_t>(whole.begin() + long(start), whole.begin() + long(end)));
      EXPECT_FALSE(CDReadTrouble(uint32_t(device)).Any());
    }
  }
  CDSetReadOffset(99999);
  EXPECT_EQ(CDReadOffset(), kMaxReadOffset);
  CDSetReadOffset(0);
  unsetenv("WAVEMILL_CD_DEVICES");
  unsetenv("WAVEMILL_CD_IMAGES");
}

// Audio read as a device comes out as the disc holds it: drive audio is
// little-endian, however it sounds. This disc's samples are tones with their
// bytes swapped: full-scale noise, which sounds like music the other way round.
TEST(AccurateRip, ADeviceReadKeepsTheDiscsByteOrder) {
  TTempHome home;
  const TDiscImage disc = MakeDiscImage(home.Path(), "noise", {{true, 60}, {true, 40}});
  std::vector<uint8_t> whole(size_t(disc.Frames) * 2352);
  for (size_t i = 0; i < whole.size() / 2; ++i) {
    const int16_t tone = int16_t(12000 * std::sin(double(i / 2) * (i % 2 ? 0.057 : 0.031)));
    whole[2 * i] = uint8_t(uint16_t(tone) >> 8), whole[2 * i + 1] = uint8_t(tone);
  }
  WriteFileBytes(disc.Data, whole);
  setenv("WAVEMILL_CD_DEVICES", disc.Cue.c_str(), 1);
  const int device = CDDriveOfPath(disc.Cue);
  ASSERT_TRUE(CDIsDevice(uint32_t(device)));
  const std::vector<uint8_t> first(whole.begin(), whole.begin() + 60 * 2352), second(whole.begin() + 60 * 2352, whole.end());
  EXPECT_TRUE(RipTrack(device, 0) == first);
  EXPECT_TRUE(RipTrack(device, 1) == second);
  unsetenv("WAVEMILL_CD_DEVICES");
}

namespace {

// `text` has a line that holds every one of `parts`.
bool HasLine(const std::string& text, const std::vector<std::string>& parts) {
  for (const std::string& line : SplitLines(text)) {
    bool all = true;
    for (const std::string& p : parts) all = all && line.find(p) != std::string::npos;
    if (all) return true;
  }
  return false;
}

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

std::string FileText(const std::string& path) {
  const std::vector<uint8_t> b = ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

// Settings of a batch rip into the folder `home`/out, which it gives: no
// playlist, no lookup of names. The database is the tests' server.
std::string RipSettings(const TTempHome& home, const TTestServer& server) {
  setenv("WAVEMILL_ACCURATERIP_SERVER", server.Base().c_str(), 1);
  setenv("WAVEMILL_CTDB_SERVER", server.Base().c_str(), 1);
  LoadSettings();
  Settings().MakePlaylist = 0;
  Settings().CDDBAccess = 0;
  const std::string out = home / "out";
  EXPECT_TRUE(::Run("mkdir -p " + Quote(out)));
  SetShortText(Settings().OutputFolder, out);
  return out;
}

// The disc's file of the database on the tests' server.
void PutDatabaseFile(const TTempHome& home, const TAccurateRipIds& ids, const std::string& file) {
  EXPECT_TRUE(::Run("mkdir -p " + Quote(ExtractFolder(home / ids.UrlPath()))));
  WriteFileText(home / ids.UrlPath(), file);
}

// A batch rip of `items` with the rip record: the completion message, the
// only message, and the files the record wrote.
struct TRipDone {
  std::string Message;
  std::vector<std::string> Written;
};
TRipDone RipItems(std::vector<TListItem>& items, int format = 0) {
  TPlatformScope platform;
  TConverter converter;
  converter.Parallel = 1;
  auto check = std::make_shared<TCDRipCheck>();
  converter.CDRips = check;
  converter.ConvertList(items, format);
  EXPECT_EQ(platform.Recorder.Messages.size(), 1u);
  EXPECT_TRUE(platform.Recorder.Errors.empty());
  return {platform.Recorder.Messages.empty() ? std::string() : platform.Recorder.Messages.back(), check->Written};
}

// The audio tracks of an image listed for a batch rip (RipSettings), each
// item's album `album`, with the disc's table of contents and ids.
struct TListedDisc {
  int Drive = -1;
  std::vector<TListItem> Items;
  TCDToc Toc;
  TAccurateRipIds Ids;
};
TListedDisc ListForRip(const TTempHome& home, const TTestServer& server, const TDiscImage& disc,
                       const std::string& album) {
  TListedDisc listed;
  setenv("WAVEMILL_CD_IMAGES", disc.Cue.c_str(), 1);
  listed.Drive = CDDriveOfPath(disc.Cue);
  RipSettings(home, server);
  TVectorItemList list(listed.Items);
  ListCDTracks(list, listed.Drive);
  for (TListItem& item : listed.Items) item.Album = album;
  EXPECT_EQ(CDReadToc(uint32_t(listed.Drive), listed.Toc), TCDTocResult::Ok);
  listed.Ids = AccurateRipIds(listed.Toc);
  return listed;
}

}  // namespace

// A disc ripped in a batch: each track's checksums judged against a database
// file built here (one pressing matches track 1 by v1, another track 2 by v2,
// track 3 matches none), the verdicts in the completion message, the log and
// the cue sheet beside the outputs; the cue sheet, read back by our own image
// reader, is the same disc. Then a second rip, a disc the database lacks, and
// no database at all.
TEST(AccurateRip, ABatchRipIsCheckedLoggedAndCanBeRebuilt) {
  TTempHome home;
  TTestServer server(home.Path());
  ASSERT_GT(server.Port, 0);
  TDiscImage disc = MakeDiscImage(home.Path(), "disc", {{true, 30}, {true, 45, 0, 6}, {true, 20}});
  // The disc's catalogue number and the tracks' ISRCs.
  std::string sheet = FileText(disc.Cue);
  sheet = "CATALOG 0724384260927\n" + Replaced(sheet, "TRACK 02 AUDIO\n", "TRACK 02 AUDIO\n    ISRC GBAYE0000351\n");
  WriteFileText(disc.Cue, sheet);
  setenv("WAVEMILL_CD_IMAGES", disc.Cue.c_str(), 1);
  const int drive = CDDriveOfPath(disc.Cue);
  const std::string out = RipSettings(home, server);
  std::vector<TListItem> items;
  TVectorItemList list(items);
  ListCDTracks(list, drive);
  ASSERT_EQ(items.size(), 3u);
  const char* titles[] = {"One", "Two \"2\"", "Three"};
  for (size_t i = 0; i < 3; ++i) {
    items[i].Title = titles[i];
    items[i].Artist = "The Testers";
    items[i].Album = "Checksums";
  }

  TCDToc toc;
  ASSERT_EQ(CDReadToc(uint32_t(drive), toc), TCDTocResult::Ok);
  const TAccurateRipIds ids = AccurateRipIds(toc);
  TReference refs[3];
  for (int t = 0; t < 3; ++t) refs[t] = Reference(disc.Pcm[size_t(t)], t == 0, t == 2);
  const std::string dbFile = home / ids.UrlPath();
  PutDatabaseFile(home, ids, Entry(ids, {{4, refs[0].V1}, {0, 0}, {4, ~refs[2].V1}}) +
                                 Entry(ids, {{2, 0x12345678}, {6, refs[1].V2}, {3, ~refs[2].V2}}));

  TRipDone done = RipItems(items);
  std::string message = done.Message;
  std::vector<std::string> written = done.Written;
  EXPECT_NE(message.find("AccurateRip, The Testers - Checksums: 2 of 3 tracks accurately ripped.\n"
                         "Track 03: NOT accurate\nCTDB: disc not present in the database; 0 of 3 tracks verified.\n"
                         "Rip log:\n" + out + "/The Testers - Checksums.log"),
            std::string::npos)
      << message;
  ASSERT_EQ(written, (std::vector<std::string>{out + "/The Testers - Checksums.log", out + "/The Testers - Checksums.cue"}));

  const std::string log = FileText(written[0]);
  EXPECT_TRUE(HasLine(log, {"Wavemill 2003 version "}));
  EXPECT_TRUE(HasLine(log, {"Read mode: image"}));
  EXPECT_TRUE(HasLine(log, {"AccurateRip disc ids: " + ids.Text()}));
  char cddb[16];
  std::snprintf(cddb, sizeof cddb, "%08x", ids.CDDBId);
  EXPECT_TRUE(HasLine(log, {"CDDB disc id: ", cddb}));
  EXPECT_TRUE(HasLine(log, {"MusicBrainz disc id: " + MusicBrainzDiscId(toc)}));
  EXPECT_EQ(MusicBrainzDiscId(toc).size(), 28u);
  const char* verdicts[] = {"accurately ripped (v1 confidence 4)", "accurately ripped (v2 confidence 6)", "NOT accurate"};
  // Start and length in MSF and sectors: track 1 runs to track 2's index 1, its 6-sector gap included.
  const char* places[] = {"00:00:00 (0)", "00:00:36 (36)", "00:01:06 (81)"};
  const char* lengths[] = {"00:00:36 (36)", "00:00:45 (45)", "00:00:20 (20)"};
  for (int t = 0; t < 3; ++t)
    EXPECT_TRUE(HasLine(log, {" " + std::to_string(t + 1) + "     ", places[t], lengths[t], Hex(refs[t].Crc),
                              Hex(refs[t].V1), Hex(refs[t].V2), verdicts[t], "read trouble: none"}))
        << log;
  EXPECT_TRUE(HasLine(log, {"Summary: 2 of 3 tracks accurately ripped; 1 NOT accurate"}));
  // Per track its file, its peak, each version's sum with what the database holds.
  int peak = 0;
  for (size_t i = 0; i + 1 < disc.Pcm[1].size(); i += 2)
    peak = std::max(peak, std::abs(int(int16_t(disc.Pcm[1][i] | disc.Pcm[1][i + 1] << 8))));
  char peakText[32];
  std::snprintf(peakText, sizeof peakText, "Peak level: %.6f", peak / 32768.0);
  for (const std::vector<std::string>& want : std::vector<std::vector<std::string>>{
           {"File: One.wav"}, {"File: Two _2_.wav"}, {peakText},
           {"AccurateRip v1: local " + Hex(refs[0].V1) + ", found, exact match, confidence 4"},
           {"AccurateRip v2: local " + Hex(refs[0].V2) + ", no match"},
           {"AccurateRip v2: local " + Hex(refs[1].V2) + ", found, exact match, confidence 6"},
           {"Database sums: " + Hex(~refs[2].V1) + " (confidence 4), " + Hex(~refs[2].V2) + " (confidence 3)"},
           {"Gap handling: appended to the previous track"}, {"Libraries: libcdio ", "libcdio-paranoia ", "libdiscid "},
           {" 3     audio  00:01:06 (81)", "00:00:20 (20)", "100"}, {"Lead-out      00:01:26 (101)"}})
    EXPECT_TRUE(HasLine(log, want)) << want[0] << "\n" << log;
  // The last line is the SHA-256 of the text before it, as a standard tool computes it.
  const std::string sums = home / "sums";
  ASSERT_TRUE(::Run("head -n -1 " + Quote(written[0]) + " | sha256sum > " + Quote(sums)));
  const std::string tool = UpperAscii(FileText(sums).substr(0, 64));
  EXPECT_EQ(log.substr(log.size() - 74), "SHA-256: " + tool + "\n");

  const std::string cue = FileText(written[1]);
  for (const char* want : {"CATALOG 0724384260927", "PERFORMER \"The Testers\"", "TITLE \"Checksums\"",
                                  "FILE \"One.wav\" WAVE", "TITLE \"Two '2'\"", "ISRC GBAYE0000351",
                                  "INDEX 00 00:00:30", "FILE \"Three.wav\" WAVE"})
    EXPECT_NE(cue.find(want), std::string::npos) << want << "\n" << cue;
  // Track 2's gap ends the first file: its index 00 stands before the second FILE.
  EXPECT_LT(cue.find("INDEX 00"), cue.find("FILE \"Two"));
  TDiscLayout rebuilt;
  ASSERT_TRUE(LoadDiscImage(written[1], rebuilt));
  TCDToc again;
  for (const TImageTrack& t : rebuilt.Tracks) {
    again.Starts.push_back(t.Start + 150);
    again.Audio.push_back(t.Audio);
  }
  again.Leadout = rebuilt.Leadout + 150;
  EXPECT_EQ(again.Starts, toc.Starts);
  EXPECT_EQ(again.Leadout, toc.Leadout);
  EXPECT_EQ(TocCDDBId(again), ids.CDDBId);
  EXPECT_EQ(rebuilt.Catalog, "0724384260927");

  // A second rip, to MP3: new names beside the first, the same checksums.
  written = RipItems(items, 1).Written;
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0], out + "/The Testers - Checksums1.log");
  const std::string second = FileText(written[0]);
  for (int t = 0; t < 3; ++t) EXPECT_TRUE(HasLine(second, {Hex(refs[t].Crc), Hex(refs[t].V1), Hex(refs[t].V2)}));
  EXPECT_NE(FileText(written[1]).find("FILE \"One.mp3\" MP3"), std::string::npos);

  // A disc the database lacks; then no database: one message, "not checked", no error.
  std::remove(dbFile.c_str());
  message = RipItems(items).Message;
  EXPECT_NE(message.find("0 of 3 tracks accurately ripped.\nTrack 01: not present in database"), std::string::npos)
      << message;
  setenv("WAVEMILL_ACCURATERIP_SERVER", "http://127.0.0.1:1", 1);
  done = RipItems(items);
  message = done.Message;
  written = done.Written;
  EXPECT_NE(message.find("AccurateRip, The Testers - Checksums: not checked (the database could not be reached)."),
            std::string::npos)
      << message;
  EXPECT_TRUE(HasLine(FileText(written[0]), {"AccurateRip database: not reached"}));
  EXPECT_TRUE(HasLine(FileText(written[0]), {Hex(refs[2].Crc), "not checked"}));
  unsetenv("WAVEMILL_ACCURATERIP_SERVER");
  unsetenv("WAVEMILL_CD_IMAGES");
}

// A pre-emphasised track (FLAGS PRE) is de-emphasised in its file, but its
// checksums are of the samples the disc holds, as the database's are: an entry
// made from the disc's samples finds it accurate, and the log says so.
TEST(AccurateRip, APreEmphasisedTrackIsCheckedAsTheDiscHoldsIt) {
  TTempHome home;
  TTestServer server(home.Path());
  ASSERT_GT(server.Port, 0);
  const TDiscImage disc = MakeDiscImage(home.Path(), "emphasis", {{true, 30}, {true, 40}});
  WriteFileText(disc.Cue, Replaced(FileText(disc.Cue), "TRACK 02 AUDIO\n", "TRACK 02 AUDIO\n    FLAGS PRE\n"));
  setenv("WAVEMILL_CD_IMAGES", disc.Cue.c_str(), 1);
  const int drive = CDDriveOfPath(disc.Cue);
  ASSERT_TRUE(CDTrackPreEmphasis(uint32_t(drive), 1));
  const std::string out = RipSettings(home, server);
  std::vector<TListItem> items;
  TVectorItemList list(items);
  ListCDTracks(list, drive);
  ASSERT_EQ(items.size(), 2u);
  items[0].Title = "Plain";
  items[1].Title = "Emphasised";
  for (TListItem& item : items) item.Album = "Emphasis";

  TCDToc toc;
  ASSERT_EQ(CDReadToc(uint32_t(drive), toc), TCDTocResult::Ok);
  const TAccurateRipIds ids = AccurateRipIds(toc);
  const TReference refs[] = {Reference(disc.Pcm[0], true, false), Reference(disc.Pcm[1], false, true)};
  PutDatabaseFile(home, ids, Entry(ids, {{3, refs[0].V1}, {5, refs[1].V1}}));

  for (int format : {0, 1}) {  // the pump of WAV and that of MP3
    SCOPED_TRACE(format);
    const TRipDone done = RipItems(items, format);
    EXPECT_NE(done.Message.find("Emphasis: 2 of 2 tracks accurately ripped."), std::string::npos) << done.Message;
    ASSERT_FALSE(done.Written.empty());
    const std::string log = FileText(done.Written[0]);
    EXPECT_TRUE(HasLine(log, {Hex(refs[1].Crc), Hex(refs[1].V1), Hex(refs[1].V2), "accurately ripped (v1 confidence 5)",
                              "pre-emphasis, undone in the file"}))
        << log;
    EXPECT_TRUE(HasLine(log, {Hex(refs[0].Crc), "accurately ripped (v1 confidence 3)"}));
    EXPECT_FALSE(HasLine(log, {Hex(refs[0].Crc), "pre-emphasis"}));
  }
  // The file sounds as the master did: de-emphasised, as the track reads, not the disc's samples.
  const std::vector<uint8_t> wav = FfmpegDecode(out + "/Emphasised.wav", "s16le");
  EXPECT_EQ(wav.size(), disc.Pcm[1].size());
  EXPECT_TRUE(wav == RipTrack(drive, 1));
  EXPECT_FALSE(wav == disc.Pcm[1]);
  unsetenv("WAVEMILL_ACCURATERIP_SERVER");
  unsetenv("WAVEMILL_CD_IMAGES");
}

// Sound hidden before track 1 (its pregap, from sector 0 to its index 1, held
// by the image's file) is listed as "Track 00", ripped and named in the cue
// sheet as the file of track 1's index 00, so that the rebuilt disc holds it
// again; the database has no checksums of it. A silent pregap is not listed.
TEST(AccurateRip, SoundHiddenBeforeTrackOneIsRippedAndRebuilt) {
  TTempHome home;
  TTestServer server(home.Path());
  ASSERT_GT(server.Port, 0);
  const TDiscImage disc = MakeDiscImage(home.Path(), "hidden", {{true, 30, 0, 20}, {true, 25}});
  const TDiscImage silent = MakeDiscImage(home.Path(), "silent", {{true, 30, 20, 0}, {true, 25}});
  const std::vector<uint8_t> data = ReadFileBytes(disc.Data);
  const std::vector<uint8_t> hiddenPcm(data.begin(), data.begin() + 20 * 2352);
  setenv("WAVEMILL_CD_IMAGES", (disc.Cue + ":" + silent.Cue).c_str(), 1);
  const int drive = CDDriveOfPath(disc.Cue);
  EXPECT_TRUE(RipTrack(drive, int(kCDHiddenTrack)) == hiddenPcm);
  const std::string out = RipSettings(home, server);
  std::vector<TListItem> items;
  TVectorItemList list(items);
  ListCDTracks(list, CDDriveOfPath(silent.Cue));
  EXPECT_EQ(items.size(), 2u);  // no "Track 00" of silence
  items.clear();
  ListCDTracks(list, drive);
  ListCDTracks(list, drive);  // listed once
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Title, "Track 00");
  EXPECT_EQ(items[0].FileName, std::to_string(kCDHiddenTrack));
  EXPECT_EQ(items[1].Title, "Track 01");
  for (TListItem& item : items) item.Album = "Hidden";

  TCDToc toc;
  ASSERT_EQ(CDReadToc(uint32_t(drive), toc), TCDTocResult::Ok);
  const TAccurateRipIds ids = AccurateRipIds(toc);
  const TReference refs[] = {Reference(disc.Pcm[0], true, false), Reference(disc.Pcm[1], false, true),
                             Reference(hiddenPcm, false, false)};
  PutDatabaseFile(home, ids, Entry(ids, {{2, refs[0].V1}, {2, refs[1].V1}}));
  const TRipDone done = RipItems(items);
  EXPECT_NE(done.Message.find("Hidden: 2 of 2 tracks accurately ripped."), std::string::npos) << done.Message;
  EXPECT_TRUE(FfmpegDecode(out + "/Track 00.wav", "s16le") == hiddenPcm);
  ASSERT_EQ(done.Written.size(), 2u);
  const std::string log = FileText(done.Written[0]);
  EXPECT_TRUE(HasLine(log, {" 0     00:00:00 (0)", "00:00:20 (20)", Hex(refs[2].Crc), "hidden before track 1"})) << log;
  EXPECT_TRUE(HasLine(log, {" 1     00:00:20 (20)", Hex(refs[0].Crc), "accurately ripped (v1 confidence 2)"})) << log;
  EXPECT_TRUE(HasLine(log, {"Summary: 2 of 2 tracks accurately ripped"})) << log;
  const std::string cue = FileText(done.Written[1]);
  // The hidden file, then track 1 whose index 00 lies in it, then track 1's own file.
  size_t at = 0;
  for (const char* want : {"FILE \"Track 00.wav\" WAVE\r\n", "TRACK 01 AUDIO\r\n", "INDEX 00 00:00:00\r\n",
                           "FILE \"Track 01.wav\" WAVE\r\n", "INDEX 01 00:00:00\r\n", "TRACK 02 AUDIO\r\n"}) {
    at = cue.find(want, at);
    ASSERT_NE(at, std::string::npos) << want << "\n" << cue;
  }
  EXPECT_EQ(cue.find("PREGAP"), std::string::npos);
  // The disc rebuilt from the cue sheet: the same table of contents, the hidden sound in its place.
  const int rebuilt = CDDriveOfPath(done.Written[1]);
  TCDToc again;
  ASSERT_EQ(CDReadToc(uint32_t(rebuilt), again), TCDTocResult::Ok);
  EXPECT_EQ(again.Starts, toc.Starts);
  EXPECT_EQ(again.Leadout, toc.Leadout);
  EXPECT_TRUE(RipTrack(rebuilt, int(kCDHiddenTrack)) == hiddenPcm);
  EXPECT_TRUE(RipTrack(rebuilt, 0) == disc.Pcm[0]);
  unsetenv("WAVEMILL_ACCURATERIP_SERVER");
  unsetenv("WAVEMILL_CD_IMAGES");
}

// A disc whose first track is data: the database's entries keep the data
// track's place, so track 02 is judged by the entries' second track, and the
// last audio track, which the entries have no room for, is not present.
TEST(AccurateRip, ADataFirstDiscIsJudgedByDiscTrack) {
  TTempHome home;
  TTestServer server(home.Path());
  ASSERT_GT(server.Port, 0);
  const TDiscImage disc = MakeDiscImage(home.Path(), "mixed", {{false, 40}, {true, 30}, {true, 25}});
  TListedDisc listed = ListForRip(home, server, disc, "Mixed");
  ASSERT_EQ(listed.Items.size(), 2u);
  const TAccurateRipIds& ids = listed.Ids;
  const TReference refs[] = {Reference(disc.Pcm[1], true, false), Reference(disc.Pcm[2], false, true)};
  PutDatabaseFile(home, ids, Entry(ids, {{0, 0}, {8, refs[0].V1}}));
  const TRipDone done = RipItems(listed.Items);
  EXPECT_NE(done.Message.find("Mixed: 1 of 2 tracks accurately ripped.\nTrack 03: not present in database"),
            std::string::npos)
      << done.Message;
  ASSERT_FALSE(done.Written.empty());
  const std::string log = FileText(done.Written[0]);
  EXPECT_TRUE(HasLine(log, {Hex(refs[0].Crc), "accurately ripped (v1 confidence 8)"}));
  // The whole table of contents: the data track the rip leaves out, and the lead-out.
  EXPECT_TRUE(HasLine(log, {" 1     data   00:00:00 (0)", "00:00:40 (40)"})) << log;
  EXPECT_TRUE(HasLine(log, {"Lead-out      00:01:20 (95)"})) << log;
  unsetenv("WAVEMILL_ACCURATERIP_SERVER");
  unsetenv("WAVEMILL_CD_IMAGES");
}

// An enhanced CD's rip: its cue sheet names the audio only, but records with
// the CDDB id the AccurateRip ids, which place the data track and its end, so
// the disc rebuilt from the sheet is the disc, with its ids.
TEST(AccurateRip, AnEnhancedCdIsRebuiltWithItsDataTrack) {
  TTempHome home;
  TTestServer server(home.Path());
  ASSERT_GT(server.Port, 0);
  const TDiscImage disc = MakeDiscImage(home.Path(), "extra", {{true, 30}, {true, 25}, {false, 400}});
  TListedDisc listed = ListForRip(home, server, disc, "Extra");
  ASSERT_EQ(listed.Items.size(), 2u);
  const TRipDone done = RipItems(listed.Items);
  ASSERT_EQ(done.Written.size(), 2u);
  const std::string cue = FileText(done.Written[1]);
  EXPECT_NE(cue.find("REM ACCURATERIPID " + listed.Ids.Text().substr(4) + "\r\n"), std::string::npos) << cue;
  EXPECT_EQ(cue.find("MODE1"), std::string::npos) << cue;  // no track a player would try
  const int rebuilt = CDDriveOfPath(done.Written[1]);
  TCDToc again;
  ASSERT_EQ(CDReadToc(uint32_t(rebuilt), again), TCDTocResult::Ok);
  EXPECT_EQ(again.Starts, listed.Toc.Starts);
  EXPECT_EQ(again.Audio, listed.Toc.Audio);
  EXPECT_EQ(again.Leadout, listed.Toc.Leadout);
  EXPECT_EQ(AccurateRipIds(again).Text(), listed.Ids.Text());
  EXPECT_EQ(MusicBrainzDiscId(again), MusicBrainzDiscId(listed.Toc));
  EXPECT_TRUE(RipTrack(rebuilt, 1) == disc.Pcm[1]);
  // A sheet whose ids disagree places nothing.
  WriteFileText(done.Written[1], Replaced(cue, "REM DISCID ", "REM DISCID 0"));
  TDiscLayout other;
  ASSERT_TRUE(LoadDiscImage(done.Written[1], other));
  EXPECT_EQ(other.Tracks.size(), 2u);
  unsetenv("WAVEMILL_ACCURATERIP_SERVER");
  unsetenv("WAVEMILL_CD_IMAGES");
}

// A perfect rip of another pressing: the database's sums are of the same
// audio shifted by some samples. Each track's sector 450 finds the shift, the
// whole track's v1 at that shift confirms it (its ends reaching into the
// tracks beside it), and the message and the log name the offset and what the
// drive's read offset may be. A sector that sums alike at a shift where the
// whole track does not is no match.
TEST(AccurateRip, AnotherPressingIsFoundAtItsOffset) {
  TTempHome home;
  TTestServer server(home.Path());
  ASSERT_GT(server.Port, 0);
  const TDiscImage disc = MakeDiscImage(home.Path(), "pressing", {{true, 470}, {true, 520}, {true, 480}});
  TListedDisc listed = ListForRip(home, server, disc, "Pressing");
  std::vector<TListItem>& items = listed.Items;
  ASSERT_EQ(items.size(), 3u);
  const TAccurateRipIds& ids = listed.Ids;
  std::vector<uint8_t> whole;
  for (const std::vector<uint8_t>& pcm : disc.Pcm) whole.insert(whole.end(), pcm.begin(), pcm.end());
  for (int shift : {30, -588, 2939}) {
    SCOPED_TRACE(shift);
    // The other pressing's tracks: ours from `shift` samples on.
    std::vector<TSlot> slots;
    size_t start = 0;
    for (int t = 0; t < 3; ++t) {
      const size_t bytes = disc.Pcm[size_t(t)].size();
      std::vector<uint8_t> theirs(bytes, 0);
      for (size_t i = 0; i < bytes; ++i) {
        const int64_t at = int64_t(start + i) + int64_t(shift) * 4;
        if (at >= 0 && at < int64_t(whole.size())) theirs[i] = whole[size_t(at)];
      }
      slots.push_back({5 + t, Reference(theirs, t == 0, t == 2).V1, Sector450(theirs)});
      start += bytes;
    }
    // A decoy: track 2's sector sums as at the shift, its whole-track sum is another's.
    PutDatabaseFile(home, ids, Entry(ids, slots) + Entry(ids, {{0, 0}, {40, ~slots[1].Checksum, slots[1].Sector450}, {0, 0}}));
    const TRipDone done = RipItems(items);
    const std::string sign = shift > 0 ? "+" : "";
    for (int t = 0; t < 3; ++t)
      EXPECT_NE(done.Message.find("Track 0" + std::to_string(t + 1) + ": accurately ripped with a different offset (" +
                                  sign + std::to_string(shift) + " samples), v1 confidence " + std::to_string(5 + t)),
                std::string::npos)
          << done.Message;
    EXPECT_NE(done.Message.find("3 of 3 tracks accurately ripped."), std::string::npos) << done.Message;
    EXPECT_NE(done.Message.find("your drive's offset may be " + sign + std::to_string(shift)), std::string::npos);
    ASSERT_FALSE(done.Written.empty());
    const std::string log = FileText(done.Written[0]);
    EXPECT_TRUE(HasLine(log, {"with a different offset (" + sign + std::to_string(shift) + " samples)"})) << log;
    EXPECT_TRUE(HasLine(log, {"your drive's offset may be " + sign + std::to_string(shift)})) << log;
  }
  // Our own pressing besides: ours is the match, no offset named.
  const TReference ours = Reference(disc.Pcm[0], true, false);
  PutDatabaseFile(home, ids, Entry(ids, {{2, ours.V1}, {0, 0}, {0, 0}}));
  const TRipDone done = RipItems(items);
  EXPECT_NE(done.Message.find("1 of 3 tracks accurately ripped."), std::string::npos) << done.Message;
  EXPECT_EQ(done.Message.find("offset"), std::string::npos) << done.Message;
  unsetenv("WAVEMILL_ACCURATERIP_SERVER");
  unsetenv("WAVEMILL_CD_IMAGES");
}

// The CUETools database beside AccurateRip: the disc's CRC and each track's,
// computed here with zlib over the disc's samples (the first ten sectors and
// the trimmed end left out), against answers that hold the disc, a disc with
// one damaged track, none and no server at all.
TEST(AccurateRip, ABatchRipIsCheckedAgainstTheCUEToolsDatabase) {
  TTempHome home;
  TTestServer server(home.Path());
  ASSERT_GT(server.Port, 0);
  TDiscImage disc = MakeDiscImage(home.Path(), "disc", {{true, 30}, {true, 45, 0, 6}, {true, 20}});
  TListedDisc listed = ListForRip(home, server, disc, "Database");
  ASSERT_EQ(listed.Items.size(), 3u);
  std::vector<uint8_t> all;
  std::vector<uint64_t> ends;  // of each track, in bytes
  for (const std::vector<uint8_t>& pcm : disc.Pcm) {
    all.insert(all.end(), pcm.begin(), pcm.end());
    ends.push_back(all.size());
  }
  const uint64_t head = 4 * uint64_t(kCTDBStride), tail = 4 * CTDBTail(all.size() / 4);
  auto crc = [&](uint64_t from, uint64_t to) { return uint32_t(crc32(0, all.data() + from, uInt(to - from))); };
  const uint32_t whole = crc(head, all.size() - tail);
  const uint32_t tracks[] = {crc(head, ends[0]), crc(ends[0], ends[1]), crc(ends[1], all.size() - tail)};
  auto hex = [](uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", v);
    return std::string(text);
  };
  auto answer = [&](const std::vector<std::tuple<int, uint32_t, uint32_t>>& entries) {
    std::string xml = "<?xml version=\\\"1.0\\\"?><ctdb xmlns=\\\"http://db.cuetools.net/ns/mmd-1.0#\\\">";
    for (const auto& [confidence, disc, third] : entries)
      xml += "<entry confidence=\\\"" + std::to_string(confidence) + "\\\" crc32=\\\"" + hex(disc) +
             "\\\" stride=\\\"5880\\\" trackcrcs=\\\"" + hex(tracks[0]) + " " + hex(tracks[1]) + " " + hex(third) +
             "\\\"/>";
    WriteFileText(home / "answers.json", "{\"ctdb\": {\"body\": \"" + xml + "</ctdb>\"}}");
  };
  struct TCase {
    const char* Name;
    std::vector<std::tuple<int, uint32_t, uint32_t>> Entries;  // confidence, disc CRC, track 3's CRC
    bool Offline;
    const char* Message;
    std::vector<std::string> Log;
  };
  const TCase cases[] = {
      {"present, with another pressing",
       {{7, whole, tracks[2]}, {2, ~whole, ~tracks[2]}},
       false,
       "CTDB: disc verified (confidence 7 of 9); 3 of 3 tracks verified.",
       {"CTDB database: found, 2 entries", "CTDB: " + Hex(tracks[0]) + ", verified (confidence 9 of 9)",
        "CTDB: " + Hex(tracks[2]) + ", verified (confidence 7 of 9)"}},
      {"one damaged track",
       {{5, ~whole, ~tracks[2]}},
       false,
       "CTDB: disc not verified (confidence 0 of 5); 2 of 3 tracks verified.",
       {"CTDB: " + Hex(tracks[2]) + ", not verified (confidence 0 of 5)"}},
      {"absent", {}, false, "CTDB: disc not present in the database; 0 of 3 tracks verified.",
       {"CTDB database: the disc is not in the database", "CTDB: " + Hex(tracks[1]) + ", not present in the database"}},
      {"offline", {}, true, "CTDB: disc not checked; 0 of 3 tracks verified.",
       {"CTDB database: not reached (", "CTDB: " + Hex(tracks[1]) + ", not checked"}},
  };
  for (const TCase& c : cases) {
    if (c.Entries.empty())
      std::remove((home / "answers.json").c_str());
    else
      answer(c.Entries);
    setenv("WAVEMILL_CTDB_SERVER", c.Offline ? "http://127.0.0.1:1" : server.Base().c_str(), 1);
    const TRipDone done = RipItems(listed.Items);
    EXPECT_NE(done.Message.find(c.Message), std::string::npos) << c.Name << "\n" << done.Message;
    ASSERT_FALSE(done.Written.empty()) << c.Name;
    const std::string log = FileText(done.Written[0]);
    EXPECT_TRUE(HasLine(log, {"CTDB TOC id: " + CTDBTocId(listed.Toc)})) << log;
    EXPECT_TRUE(HasLine(log, {"CTDB disc CRC: " + Hex(whole)})) << log;
    EXPECT_TRUE(HasLine(log, {"CTDB summary: ", std::string(c.Message).substr(6)})) << log;
    for (const std::string& want : c.Log) EXPECT_TRUE(HasLine(log, {want})) << c.Name << ": " << want << "\n" << log;
  }
  // The lookup named the disc's table of contents.
  EXPECT_NE(FileText(home / "requests.log").find("/lookup2.php?version=3&ctdb=1&fuzzy=1&toc=" + CTDBTocText(listed.Toc)),
            std::string::npos);
  // Another pressing: the same samples 30 later; every track is found at that shift.
  {
    const uint64_t d = 4 * 30;
    const uint32_t shifted[] = {crc(head + d, ends[0] + d), crc(ends[0] + d, ends[1] + d),
                                crc(ends[1] + d, all.size() - tail + d)};
    const std::string xml = "<?xml version=\\\"1.0\\\"?><ctdb><entry confidence=\\\"4\\\" crc32=\\\"" +
                            hex(crc(head + d, all.size() - tail + d)) + "\\\" trackcrcs=\\\"" + hex(shifted[0]) +
                            " " + hex(shifted[1]) + " " + hex(shifted[2]) + "\\\"/></ctdb>";
    WriteFileText(home / "answers.json", "{\"ctdb\": {\"body\": \"" + xml + "\"}}");
    setenv("WAVEMILL_CTDB_SERVER", server.Base().c_str(), 1);
    const TRipDone done = RipItems(listed.Items);
    EXPECT_NE(done.Message.find("CTDB: disc verified (confidence 4 of 4) with a different offset (+30 samples); 3 of 3 "
                                "tracks verified."),
              std::string::npos)
        << done.Message;
    ASSERT_FALSE(done.Written.empty());
    const std::string log = FileText(done.Written[0]);
    for (const uint32_t t : tracks)
      EXPECT_TRUE(HasLine(log, {"CTDB: " + Hex(t) + ", verified (confidence 4 of 4) with a different offset (+30 samples)"}))
          << log;
  }
  // Only some tracks ripped: no disc CRC, the tracks' own still checked.
  answer({{7, whole, tracks[2]}});
  setenv("WAVEMILL_CTDB_SERVER", server.Base().c_str(), 1);
  std::vector<TListItem> two(listed.Items.begin(), listed.Items.begin() + 2);
  const TRipDone some = RipItems(two);
  EXPECT_NE(some.Message.find("CTDB: disc not checked (not every audio track was ripped whole); 2 of 2 tracks verified."),
            std::string::npos)
      << some.Message;
  unsetenv("WAVEMILL_CTDB_SERVER");
  unsetenv("WAVEMILL_ACCURATERIP_SERVER");
  unsetenv("WAVEMILL_CD_IMAGES");
}

TEST(AccurateRip, RipFileNamesAreNeverHidden) {
  struct {
    const char* artist;
    const char* album;
    const char* stem;
  } cases[] = {
      {"Artist", "Album", "Artist - Album"},
      {" .hidden", "", "_.hidden"},
      {"", "  ..", "Disc 0000abcd"},
      {"", " ", "Disc 0000abcd"},
      {"A/B", "C:D", "A_B - C_D"},
  };
  for (const auto& c : cases) {
    TRippedDisc disc;
    disc.Artist = c.artist;
    disc.Album = c.album;
    disc.Ids.CDDBId = 0xabcd;
    EXPECT_EQ(RipFileStem(disc), c.stem) << "artist '" << c.artist << "', album '" << c.album << "'";
  }
}
