// SPDX-License-Identifier: GPL-3.0-or-later
// CD drives, track listing, table of contents and ripping, on disc images.
#include <QUrl>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "app/common.h"
#include "audio/BASSCD.h"
#include "audio/CDImage.h"
#include "cd/CDInfo.h"
#include "cd/CDTracks.h"
#include "convert/Convert.h"
#include "tests/TestSupport.h"
#include "tests/test_cd_images.h"

#ifdef WAVEMILL_HAVE_DISCID
#include <discid/discid.h>
#endif

namespace {

// Drives of the images, whatever system drives stand before them.
class CDImages : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Home = new TTempHome;
    // Track 2 is 95 s long; the long disc's only track 100 min 5 s (sparse).
    Three = MakeDiscImage(Home->Path(), "three", {{true, 150}, {true, 95 * 75}, {true, 600}});
    Long = MakeDiscImage(Home->Path(), "long", {{true, 450375}});
    Mixed = MakeDiscImage(Home->Path(), "mixed", {{false, 300}, {true, 200}, {true, 180}});
    DataOnly = MakeDiscImage(Home->Path(), "data", {{false, 300}});
    std::string images = Three.Cue + ":" + Mixed.Cue + ":" + DataOnly.Cue + ":" + *Home / "missing.cue" + ":" + Long.Cue;
    setenv("WAVEMILL_CD_IMAGES", images.c_str(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("WAVEMILL_CD_IMAGES");
    delete Home;
  }
  void SetUp() override { Settings().CDDBAccess = 0; }

  static int DriveOf(const std::string& path) {
    for (uint32_t d = 0; d < CDDriveCount(); ++d)
      if (CDDrivePath(d) == path) return int(d);
    return -1;
  }
  static char LetterOf(int drive) { return char('A' + BASS_CD_GetDriveLetter(uint32_t(drive))); }

  static TTempHome* Home;
  static TDiscImage Three, Mixed, DataOnly, Long;
};
TTempHome* CDImages::Home = nullptr;
TDiscImage CDImages::Three, CDImages::Mixed, CDImages::DataOnly, CDImages::Long;

#ifdef WAVEMILL_HAVE_DISCID
// The disc id libdiscid gives for the track starts the test wrote into the sheet.
std::string LibdiscidId(const TDiscImage& image) {
  int offsets[100] = {};
  offsets[0] = image.LeadoutLba;
  for (size_t i = 0; i < image.Lba.size(); ++i) offsets[i + 1] = image.Lba[i];
  DiscId* d = discid_new();
  std::string id;
  if (discid_put(d, 1, int(image.Lba.size()), offsets)) id = discid_get_freedb_id(d);
  discid_free(d);
  return id;
}
#endif

std::vector<std::string> Captions(const std::vector<TListItem>& items) {
  std::vector<std::string> out;
  for (const TListItem& i : items) out.push_back(i.Title);
  return out;
}

}  // namespace

TEST_F(CDImages, DrivesHaveLettersDescriptionsAndTracks) {
  int three = DriveOf(Three.Cue), missing = DriveOf(*Home / "missing.cue");
  ASSERT_GE(three, 0);
  EXPECT_EQ(missing, three + 3);
  EXPECT_STREQ(BASS_CD_GetDriveDescription(uint32_t(three)), "Disc image three.cue");
  EXPECT_EQ(BASS_CD_GetDriveDescription(CDDriveCount()), nullptr);
  EXPECT_EQ(BASS_CD_GetDriveLetter(0), 3);  // D
  EXPECT_EQ(BASS_CD_GetDriveLetter(CDDriveCount()), -1);

  EXPECT_EQ(BASS_CD_GetTracks(uint32_t(three)), 3);
  EXPECT_TRUE(BASS_CD_IsReady(uint32_t(three)));
  EXPECT_EQ(BASS_CD_GetTrackLength(uint32_t(three), 1), int64_t(95) * 176400);
  EXPECT_EQ(BASS_CD_GetTrackLength(uint32_t(three), 3), -1);  // past the last track

  int mixed = DriveOf(Mixed.Cue);
  EXPECT_EQ(BASS_CD_GetTracks(uint32_t(mixed)), 3);
  EXPECT_EQ(BASS_CD_GetTrackLength(uint32_t(mixed), 0), -1);  // data
  EXPECT_EQ(BASS_CD_GetTrackLength(uint32_t(mixed), 1), 200 * 2352);
  EXPECT_EQ(BASS_CD_StreamCreate(uint32_t(mixed), 0, BASS_STREAM_DECODE), 0u);

  EXPECT_LT(BASS_CD_GetTracks(uint32_t(missing)), 1);
  EXPECT_FALSE(BASS_CD_IsReady(uint32_t(missing)));
  EXPECT_EQ(BASS_CD_StreamCreate(uint32_t(missing), 0, BASS_STREAM_DECODE), 0u);
}

TEST_F(CDImages, FindCDDriveByLetter) {
  TPlatformScope platform;
  int mixed = DriveOf(Mixed.Cue);
  std::string lower(1, char(std::tolower(LetterOf(mixed))));
  for (std::string text : {lower, std::string(1, LetterOf(mixed)) + ":", std::string(1, LetterOf(mixed)) + ":/music/x.wav"})
    EXPECT_EQ(FindCDDrive(text), mixed) << text;
  EXPECT_EQ(FindCDDrive("5"), -1);
  EXPECT_EQ(FindCDDrive("A"), -1);  // no drive has A
  EXPECT_TRUE(platform.Recorder.Messages.empty());
  EXPECT_EQ(FindCDDrive(""), -1);
  EXPECT_EQ(platform.Recorder.Messages, std::vector<std::string>{"No valid CD drive was specified."});
}

// On Linux the drive may be named by the path of its device or image.
TEST_F(CDImages, FindCDDriveByPath) {
  TPlatformScope platform;
  int mixed = DriveOf(Mixed.Cue);
  EXPECT_EQ(FindCDDrive(Home->Path() + "/./mixed.cue"), mixed);
  EXPECT_EQ(FindCDDrive(*Home / "nothing.cue"), -1);
  // The desktop passes an inserted disc as a URL.
  const std::string url = QUrl::fromLocalFile(QString::fromStdString(Mixed.Cue)).toString(QUrl::FullyEncoded).toStdString();
  EXPECT_EQ(FindCDDrive(url), mixed) << url;
  for (const std::string& odd : {std::string("cdda://../mixed.cue"), std::string("cdda:///"),
                                 "file://otherhost" + Mixed.Cue})
    EXPECT_EQ(FindCDDrive(odd), -1) << odd;

  // An image outside WAVEMILL_CD_IMAGES becomes a drive of its own, once.
  TTempHome other;
  TDiscImage extra = MakeDiscImage(other.Path(), "extra", {{true, 75}});
  uint32_t before = CDDriveCount();
  int added = FindCDDrive(extra.Cue);
  EXPECT_EQ(added, int(before));
  EXPECT_EQ(FindCDDrive(extra.Cue), added);
  EXPECT_EQ(BASS_CD_GetTracks(uint32_t(added)), 1);
  EXPECT_EQ(BASS_CD_GetDriveLetter(uint32_t(added)), 3 + added);
  EXPECT_TRUE(platform.Recorder.Messages.empty());
}

TEST_F(CDImages, ListingMakesItemsOfAudioTracksOnly) {
  TPlatformScope platform;
  std::vector<TListItem> items{TestItem("song", "", 0)};  // a file item stays first and untouched
  TVectorItemList list(items);
  int three = DriveOf(Three.Cue), mixed = DriveOf(Mixed.Cue);

  ListCDTracks(list, three);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(Captions(items), (std::vector<std::string>{"song", "Track 01", "Track 02", "Track 03"}));
  const TListItem& t2 = items[2];
  EXPECT_EQ(t2.Column(0), "01:35");
  EXPECT_EQ(items[1].Column(0), "00:02");
  EXPECT_EQ(items[3].Column(0), "00:08");
  EXPECT_EQ(t2.Column(1), "1");
  EXPECT_EQ(t2.Column(2) + t2.Column(3) + t2.Column(4) + t2.Column(6), "");
  EXPECT_EQ(t2.Column(5), "-1");
  EXPECT_EQ(t2.Column(7), "0");
  EXPECT_EQ(t2.Column(8), "44100");
  EXPECT_EQ(t2.Column(9), std::to_string(three));

  // The data track keeps its index: the audio tracks are 1 and 2.
  ListCDTracks(list, mixed);
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[4].Title, "Track 02");
  EXPECT_EQ(items[4].Column(1), "1");
  EXPECT_EQ(items[5].Title, "Track 03");
  EXPECT_EQ(items[5].Column(1), "2");
  EXPECT_EQ(items[5].Column(9), std::to_string(mixed));
  EXPECT_TRUE(IsTrackListed(list, mixed, 2));
  EXPECT_FALSE(IsTrackListed(list, mixed, 0));

  // Listing again adds nothing, and keeps edited items as they are.
  items[2].Title = "edited";
  ListCDTracks(list, three);
  ListCDTracks(list, mixed);
  EXPECT_EQ(items.size(), 6u);
  EXPECT_EQ(items[2].Title, "edited");
  EXPECT_TRUE(platform.Recorder.Messages.empty());

  // Minutes are at least two digits, not at most.
  std::vector<TListItem> longItems;
  TVectorItemList longList(longItems);
  ListCDTracks(longList, DriveOf(Long.Cue));
  ASSERT_EQ(longItems.size(), 1u);
  EXPECT_EQ(longItems[0].Column(0), "100:05");
}

TEST_F(CDImages, DrivesWithoutAudioAreReported) {
  struct {
    std::string path;
    const char* message;
  } cases[] = {
      {DataOnly.Cue, "No sound tracks were found. Please change CD"},
      {*Home / "missing.cue", "No audio CD was found. Please check your CD drive."},
      {"", "No audio CD was found. Please check your CD drive."},  // no such drive
  };
  for (const auto& c : cases) {
    TPlatformScope platform;
    Settings().CDDBAccess = 1;  // no lookup follows either report
    std::vector<TListItem> items;
    TVectorItemList list(items);
    ListCDTracks(list, c.path.empty() ? int(CDDriveCount()) : DriveOf(c.path));
    EXPECT_TRUE(items.empty()) << c.path;
    EXPECT_EQ(platform.Recorder.Messages, std::vector<std::string>{c.message}) << c.path;
    EXPECT_TRUE(platform.Recorder.Errors.empty());
  }
}

// The disc id from the image's table of contents, against libdiscid computing it
// from the track starts the test put into the CUE sheet.
TEST_F(CDImages, DiscIdMatchesLibdiscid) {
#ifndef WAVEMILL_HAVE_DISCID
  GTEST_SKIP() << "libdiscid is not installed";
#else
  for (const TDiscImage* image : {&Three, &Mixed, &DataOnly}) {
    std::string expected = LibdiscidId(*image);
    TCDInfo info;
    info.OpenDrive(LetterOf(DriveOf(image->Cue)));
    EXPECT_EQ(info.GetDiscIdText(), expected) << image->Cue;
    EXPECT_EQ(info.GetTrackCount(), image->Starts.size());
    TMsfTime first = info.GetTrackPosition(1);
    EXPECT_EQ(MsfToFrames(first), 150u);  // the lead-in counts
  }
#endif
}

TEST_F(CDImages, OpeningAnEmptyOrUnknownDriveRaises) {
  TCDInfo empty;
  EXPECT_THROW(empty.OpenDrive(LetterOf(DriveOf(*Home / "missing.cue"))), ECDError);
  TCDInfo none;
  EXPECT_THROW(none.OpenDrive('A'), ECDError);
  TCDInfo closed;
  EXPECT_THROW(closed.GetTrackCount(), ECDError);  // never opened
}

// A ripped track is exactly the PCM of its sectors, read through the converter.
TEST_F(CDImages, ConvertingATrackToWavGivesItsSectors) {
  TPlatformScope platform;
  TTempHome home;
  int three = DriveOf(Three.Cue);
  std::vector<TListItem> items;
  TVectorItemList list(items);
  ListCDTracks(list, three);
  ASSERT_EQ(items.size(), 3u);

  TConverter converter;
  converter.TargetFolder = home.Path() + "/";
  TAInfo info = InfoFromListItem(items[1]);
  EXPECT_EQ(info.CDDrive, three);
  converter.ConvertToWav(info);
  ASSERT_EQ(converter.OutputPath, home / "Track 02.wav");
  std::vector<uint8_t> wav = ReadFileBytes(converter.OutputPath);
  const std::vector<uint8_t>& pcm = Three.Pcm[1];
  // The data chunk holds the sectors; the track's tags follow it.
  ASSERT_GE(wav.size(), 44 + pcm.size());
  EXPECT_EQ(uint32_t(wav[40] | wav[41] << 8 | wav[42] << 16 | uint32_t(wav[43]) << 24), pcm.size());
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), wav.begin() + 44));
  EXPECT_EQ(Probe(converter.OutputPath, "sample_rate,channels"), "44100\n2");
  EXPECT_TRUE(FfmpegDecode(converter.OutputPath, "s16le") == pcm);
  EXPECT_TRUE(converter.UnreadableSources.empty());
}

TEST_F(CDImages, StreamSeeksAndFreesTheDrivesPreviousStream) {
  int mixed = DriveOf(Mixed.Cue);
  HSTREAM first = BASS_CD_StreamCreate(uint32_t(mixed), 1, BASS_STREAM_DECODE);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(BASS_StreamGetLength(first), 200u * 2352);
  auto s = StreamOf(first);  // the stream lives while s holds it
  ASSERT_TRUE(s->Seek(2352 * 10 + 6));  // whole samples only
  std::vector<uint8_t> buf(4000);
  ASSERT_EQ(s->Read(buf.data(), 4000), 4000);
  EXPECT_EQ(0, std::memcmp(buf.data(), Mixed.Pcm[1].data() + 2352 * 10 + 4, 4000));

  HSTREAM second = BASS_CD_StreamCreate(uint32_t(mixed), 2, BASS_STREAM_DECODE | BASS_CD_FREEOLD);
  ASSERT_NE(second, 0u);
  EXPECT_EQ(StreamOf(first), nullptr);
  BASS_StreamFree(second);
}

// A track is read ahead of its reader; the tap still sees exactly the samples
// the reader took, in order: of a reader that stops early or moves, all of
// them by the time the end is reported, and none past a sector that failed.
TEST(CDStreams, TheTapSeesWhatTheReaderTook) {
  TTempHome home;
  const TDiscImage disc = MakeDiscImage(home.Path(), "ahead", {{true, 1000}, {true, 20}});
  // The second track's sectors from the eleventh on are cut off.
  ASSERT_EQ(truncate(disc.Data.c_str(), 1010 * 2352 + 1000), 0);
  const int drive = CDDriveOfPath(disc.Cue);
  ASSERT_GE(drive, 0);
  struct TStep {
    int64_t Seek;  // -1: read on
    uint64_t Bytes;  // taken in reads of 10000 bytes; ~0: to the end
  };
  struct TCase {
    const char* Name;
    int Track;
    std::vector<TStep> Steps;
    bool CutShort;
  } cases[] = {
      {"less than a sector", 0, {{-1, 1000}}, false},
      {"a part longer than the ring", 0, {{-1, 1200000}}, false},
      {"moved", 0, {{-1, 4000}, {2352 * 500 + 8, 600000}, {2352 * 10, 100000}}, false},
      {"to the end", 0, {{-1, ~0ull}}, false},
      {"to a sector that cannot be read", 1, {{-1, ~0ull}}, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<uint8_t>& pcm = disc.Pcm[size_t(c.Track)];
    const HSTREAM h = BASS_CD_StreamCreate(uint32_t(drive), uint32_t(c.Track), BASS_STREAM_DECODE);
    ASSERT_NE(h, 0u);
    std::vector<uint8_t> tapped, want;
    ASSERT_TRUE(CDStreamTap(h, [&](const uint8_t* p, uint32_t n) { tapped.insert(tapped.end(), p, p + n); }));
    const auto s = StreamOf(h);
    uint64_t at = 0;
    int64_t n = 0;
    for (const TStep& step : c.Steps) {
      if (step.Seek >= 0) ASSERT_TRUE(s->Seek(uint64_t(at = uint64_t(step.Seek))));
      std::vector<uint8_t> buf(10000);
      for (uint64_t left = step.Bytes; left > 0; left -= uint64_t(n)) {
        n = s->Read(buf.data(), uint32_t(std::min<uint64_t>(left, buf.size())));
        if (n <= 0) break;
        ASSERT_LE(at + uint64_t(n), pcm.size());
        EXPECT_EQ(0, std::memcmp(buf.data(), pcm.data() + at, size_t(n)));
        want.insert(want.end(), buf.begin(), buf.begin() + n);
        at += uint64_t(n);
      }
    }
    if (n <= 0) {
      EXPECT_EQ(at, c.CutShort ? 10u * 2352 : pcm.size());
      EXPECT_TRUE(tapped == want);  // before the tap is taken off
    }
    EXPECT_EQ(s->CutShort(), c.CutShort);
    ASSERT_TRUE(CDStreamTap(h, nullptr));
    EXPECT_EQ(tapped.size(), want.size());
    EXPECT_TRUE(tapped == want);
    BASS_StreamFree(h);
  }
}

// ---- Table-of-contents arithmetic ---------------------------------------------------

namespace {
TTocReader FixedToc(std::vector<int32_t> starts, int32_t leadout) {
  return [=](char, TCDToc& toc) {
    toc.Starts = starts;
    toc.Audio.assign(starts.size(), true);
    toc.Leadout = leadout;
    return TCDTocResult::Ok;
  };
}
}  // namespace

TEST(CDInfo, WorkedExampleGivesItsDiscId) {
  TCDInfo info(FixedToc({150, 18783, 36087}, 49983));
  info.OpenDrive('D');
  EXPECT_EQ(info.GetTrackCount(), 3u);
  TMsfTime p2 = info.GetTrackPosition(2), p3 = info.GetTrackPosition(3);
  EXPECT_EQ(p2.Minutes * 10000 + p2.Seconds * 100 + p2.Frames, 41033u);  // 04:10:33
  EXPECT_EQ(p3.Minutes * 10000 + p3.Seconds * 100 + p3.Frames, 80112u);  // 08:01:12
  TMsfTime last = info.GetTrackLength(3);
  EXPECT_EQ(last.Minutes * 10000 + last.Seconds * 100 + last.Frames, 30520u);  // one frame short
  EXPECT_EQ(MsfToFrames(info.GetTrackLength(1)), 18783u - 150u);
  EXPECT_EQ(info.GetDiscSeconds(), 664);
  EXPECT_EQ(info.GetDiscId(), 0x16029803u);
  EXPECT_EQ(info.GetDiscIdText(), "16029803");
  EXPECT_THROW(info.GetTrackPosition(4), ECDError);
}

TEST(CDInfo, DiscSecondsAndDigitSums) {
  // The frame the device leaves off can carry the end into the next second.
  TCDInfo carry(FixedToc({150, 18783, 36087}, 49950));
  carry.OpenDrive('D');
  EXPECT_EQ(carry.GetDiscSeconds(), 666 - 2);
  TCDInfo before(FixedToc({150, 18783, 36087}, 49949));
  before.OpenDrive('D');
  EXPECT_EQ(before.GetDiscSeconds(), 665 - 2);

  // A start within the first second adds nothing to the digit sum; 49 adds 13.
  TMsfTime zero = FramesToMsf(40), fortyNine = FramesToMsf(49 * 75);
  EXPECT_EQ(CDDBDiscId({zero, fortyNine}, 100), (13u << 24) | (100u << 8) | 2u);
  EXPECT_EQ(MsfToFrames(FramesToMsf(123456)), 123456u);
  EXPECT_EQ(PackMsf(UnpackMsf(0x00210A05)), 0x00210A05u);
}

// ---- Image layouts ----------------------------------------------------------------

// Gaps before index 1 (silent PREGAPs, gaps kept in the file), big-endian samples
// and cdrdao TOC files, each opened by path from a folder the program was not
// started in: the table of contents is the disc's (the id is libdiscid's) and
// every track rips to its own samples, the next track's gap included.
TEST_F(CDImages, ImageLayoutsGiveTheDiscsTocAndSamples) {
  struct {
    const char* name;
    TImageKind kind;
    std::vector<TTrackSpec> tracks;
  } cases[] = {
      {"pregap", TImageKind::CueBinary, {{true, 150}, {true, 300, 150}, {true, 225, 75}}},
      {"index0", TImageKind::CueBinary, {{true, 150}, {true, 300, 0, 100}, {true, 200, 30, 40}}},
      {"motorola", TImageKind::CueMotorola, {{true, 150}, {true, 120, 150}}},
      {"tocraw", TImageKind::TocRaw, {{true, 150}, {true, 300, 150}, {true, 100, 0, 60}, {true, 80, 20, 10}}},
      {"tocwav", TImageKind::TocWav, {{true, 200}, {true, 100, 75, 20}}},
      {"tocdata", TImageKind::TocRaw, {{true, 120}, {false, 200}}},
  };
  TPlatformScope platform;
  for (const auto& c : cases) {
    TTempHome other;
    TDiscImage image = MakeDiscImage(other.Path(), c.name, c.tracks, c.kind);
    int drive = FindCDDrive(image.Cue);
    ASSERT_GE(drive, 0) << c.name;
    ASSERT_EQ(BASS_CD_GetTracks(uint32_t(drive)), int(c.tracks.size())) << c.name;
    TCDInfo info;
    info.OpenDrive(LetterOf(drive));
    for (size_t t = 0; t < c.tracks.size(); ++t) {
      EXPECT_EQ(int(MsfToFrames(info.GetTrackPosition(uint32_t(t + 1)))), image.Lba[t]) << c.name << " " << t;
      if (!c.tracks[t].Audio) {
        EXPECT_EQ(BASS_CD_GetTrackLength(uint32_t(drive), uint32_t(t)), -1) << c.name;
        continue;
      }
      EXPECT_EQ(BASS_CD_GetTrackLength(uint32_t(drive), uint32_t(t)), int64_t(image.Pcm[t].size())) << c.name << " " << t;
      EXPECT_TRUE(RipTrack(drive, int(t)) == image.Pcm[t]) << c.name << " track " << t;
    }
#ifdef WAVEMILL_HAVE_DISCID
    EXPECT_EQ(info.GetDiscIdText(), LibdiscidId(image)) << c.name;
#endif
  }
  EXPECT_TRUE(platform.Recorder.Messages.empty());
}

// Image makers keep the disc in a compressed file and name it in the CUE sheet
// as FLAC, AIFF or even WAVE. Its decoded samples are the disc: each track rips
// to the samples of the same image as raw sectors, in order and out of order.
TEST_F(CDImages, CompressedImageFilesRipLikeRawOnes) {
  TPlatformScope platform;
  const std::vector<TTrackSpec> tracks = {{true, 150}, {true, 300, 150}, {true, 200, 0, 40}};
  const TDiscImage raw = MakeDiscImage(Home->Path(), "packed", tracks);
  const std::string pcm = "-f s16le -ar 44100 -ac 2 -i " + Quote(raw.Data);
  ASSERT_TRUE(::Run("ffmpeg -v error " + pcm + " -c:a flac " + Quote(*Home / "packed.flac")));
  ASSERT_TRUE(::Run("ffmpeg -v error " + pcm + " -c:a pcm_s16be " + Quote(*Home / "packed.aiff")));
  const std::vector<uint8_t> sheet = ReadFileBytes(raw.Cue);
  const std::string text(sheet.begin(), sheet.end());
  const std::string binLine = "FILE \"packed.bin\" BINARY";
  ASSERT_NE(text.find(binLine), std::string::npos);
  const char* lines[] = {"FILE \"packed.flac\" WAVE", "FILE \"packed.flac\" FLAC", "FILE \"packed.aiff\" AIFF"};
  for (size_t i = 0; i < std::size(lines); ++i) {
    SCOPED_TRACE(lines[i]);
    const std::string path = *Home / ("packed" + std::to_string(i) + ".cue");
    WriteFileText(path, Replaced(text, binLine, lines[i]));
    const int drive = FindCDDrive(path);
    ASSERT_GE(drive, 0);
    ASSERT_EQ(BASS_CD_GetTracks(uint32_t(drive)), int(tracks.size()));
    for (int t : {2, 0, 1}) {
      EXPECT_EQ(BASS_CD_GetTrackLength(uint32_t(drive), uint32_t(t)), int64_t(raw.Pcm[size_t(t)].size())) << t;
      EXPECT_TRUE(RipTrack(drive, t) == raw.Pcm[size_t(t)]) << "track " << t;
    }
  }
  // A cdrdao TOC names the compressed file with its extension.
  const TDiscImage toc = MakeDiscImage(Home->Path(), "packedtoc", tracks, TImageKind::TocRaw);
  ASSERT_TRUE(::Run("ffmpeg -v error -f s16be -ar 44100 -ac 2 -i " + Quote(toc.Data) + " -c:a flac " +
                    Quote(*Home / "packedtoc.flac")));
  const std::vector<uint8_t> tocBytes = ReadFileBytes(toc.Cue);
  const std::string tocText =
      Replaced(std::string(tocBytes.begin(), tocBytes.end()), "\"packedtoc.bin\"", "\"packedtoc.flac\"");
  WriteFileText(*Home / "packedflac.toc", tocText);
  const int drive = FindCDDrive(*Home / "packedflac.toc");
  ASSERT_GE(drive, 0);
  for (int t : {2, 0, 1}) EXPECT_TRUE(RipTrack(drive, t) == toc.Pcm[size_t(t)]) << "toc track " << t;
  EXPECT_TRUE(platform.Recorder.Messages.empty());
}

// A relative path names an image from the folder the program was started in;
// a letter alone, or with a colon, stays a drive letter whatever files exist.
TEST_F(CDImages, FindCDDriveByRelativePath) {
  TPlatformScope platform;
  char* before = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(Home->Path().c_str()), 0);
  WriteFileText(*Home / "d", "");
  int three = DriveOf(Three.Cue);
  EXPECT_EQ(FindCDDrive("three.cue"), three);
  EXPECT_EQ(FindCDDrive("d"), 0);
  EXPECT_EQ(FindCDDrive("mixed.cue"), DriveOf(Mixed.Cue));
  std::remove((*Home / "d").c_str());
  ASSERT_EQ(chdir(before), 0);
  std::free(before);
}

namespace {
// Sheets read against files that exist only in the test, by name and size.
bool ParseSheet(const std::string& sheet, bool toc, const std::map<std::string, uint64_t>& sizes,
                TDiscLayout& disc) {
  auto lookup = [&](const std::string& name, TSheetFileKind kind, TImageFile& file) {
    auto it = sizes.find(name);
    if (it == sizes.end()) return false;
    file.Path = name;
    file.DataOffset = kind == TSheetFileKind::Wav ? 44 : 0;
    file.DataBytes = it->second;
    return true;
  };
  return toc ? ParseTocSheet(sheet, lookup, disc) : ParseCueSheet(sheet, lookup, disc);
}
std::vector<int32_t> TrackStarts(const TDiscLayout& disc) {
  std::vector<int32_t> starts;
  for (const TImageTrack& t : disc.Tracks) starts.push_back(t.Start);
  return starts;
}
}  // namespace

// Layouts the image makers above do not write: a file per track with the gap at
// the end of the previous file, POSTGAP, names without quotes, a data track in
// 2048-byte sectors, a TOC with comments, CD-TEXT and sample counts.
TEST(CDImageSheets, LayoutsOfOtherImageMakers) {
  const uint64_t s = 2352;
  struct {
    const char* what;
    bool toc;
    std::string sheet;
    std::map<std::string, uint64_t> files;
    std::vector<int32_t> starts;
    int32_t leadout;
  } cases[] = {
      {"a file per track, gap at the end of the first", false,
       "REM GENRE Rock\nFILE \"01 One.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    INDEX 00 00:01:00\nFILE \"02 Two.wav\" WAVE\n    INDEX 01 00:00:00\n",
       {{"01 One.wav", 100 * s}, {"02 Two.wav", 50 * s}}, {0, 100}, 150},
      {"postgap and an unquoted name", false,
       "FILE my disc.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nPOSTGAP 00:00:10\n"
       "TRACK 02 AUDIO\nINDEX 01 00:00:40\n",
       {{"my disc.bin", 60 * s}}, {0, 50}, 70},
      {"a data track of 2048-byte sectors first", false,
       "FILE \"cd.bin\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:01:00\n",
       {{"cd.bin", 75 * 2048 + 30 * s}}, {0, 75}, 105},
      {"a cut last sector still counts", false,
       "FILE \"cut.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", {{"cut.bin", 10 * s + 100}}, {0}, 11},
      {"TOC: comments, CD-TEXT, samples, ZERO", true,
       "// made by hand\nCD_DA\nCD_TEXT { LANGUAGE_MAP { 0 : EN } LANGUAGE 0 { TITLE \"A } B\" } }\n"
       "TRACK AUDIO\nNO COPY\nCD_TEXT { LANGUAGE 0 { TITLE \"x\" } }\nFILE \"a.raw\" 0 58800\n"
       "TRACK AUDIO\nZERO AUDIO 00:00:50\nFILE \"a.raw\" SWAP #0 58800\nSTART 00:00:50\n",
       {{"a.raw", 150 * s}}, {0, 150}, 200},
  };
  for (const auto& c : cases) {
    TDiscLayout disc;
    ASSERT_TRUE(ParseSheet(c.sheet, c.toc, c.files, disc)) << c.what;
    EXPECT_EQ(TrackStarts(disc), c.starts) << c.what;
    EXPECT_EQ(disc.Leadout, c.leadout) << c.what;
  }
}

// Broken sheets open no disc; only a defined answer is asserted.
TEST(CDImageSheets, MalformedSheetsOpenNoDisc) {
  std::map<std::string, uint64_t> files = {{"a.bin", 300 * 2352}};
  const char* cues[] = {
      "", "FILE \"a.bin\" BINARY\n", "TRACK 01 AUDIO\nINDEX 01 00:00:00\n",
      "FILE \"missing.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
      "FILE \"a.bin\" PUZZLE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
      "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:99:00\n",
      "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:02:00\nTRACK 02 AUDIO\nINDEX 01 00:01:00\n",
      "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
      "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
      "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nPREGAP 999:00:00\nINDEX 01 00:00:00\n",
      "FILE \"a.bin\" BINARY\nTRACK 01 WEIRD\nINDEX 01 00:00:00\n",
      "FILE \"a.bin\nTRACK 01 AUDIO\n",
  };
  for (const char* cue : cues) {
    TDiscLayout disc;
    EXPECT_FALSE(ParseSheet(cue, false, files, disc)) << cue;
  }
  const char* tocs[] = {
      "", "CD_DA\n", "TRACK AUDIO\n", "TRACK AUDIO\nFILE \"missing.bin\" 0\n",
      "TRACK AUDIO\nFILE a.bin 0\n", "TRACK AUDIO\nFILE \"a.bin\" 0\nTRACK AUDIO\nFILE \"a.bin\" 99:00:00\n",
      "TRACK AUDIO\nCD_TEXT { { {\n", "TRACK AUDIO\nFILE \"a.bin\" #x 0\n", "TRACK PUZZLE\n",
      "TRACK AUDIO\nSILENCE 999:00:00\nFILE \"a.bin\" 0\n",
  };
  for (const char* toc : tocs) {
    TDiscLayout disc;
    EXPECT_FALSE(ParseSheet(toc, true, files, disc)) << toc;
  }
}

// The bytes a sheet promises but its file lacks are not made up: the sector
// that runs past a cut file cannot be read.
TEST(CDImageSheets, CutFileFailsAtTheCut) {
  TTempHome home;
  TDiscImage image = MakeDiscImage(home.Path(), "cut", {{true, 10}, {true, 10}});
  ASSERT_EQ(truncate(image.Data.c_str(), 15 * 2352 + 1000), 0);
  TDiscLayout disc;
  ASSERT_TRUE(LoadDiscImage(image.Cue, disc));
  EXPECT_EQ(disc.Leadout, 16);
  TImageReader reader(disc);
  uint8_t sector[2352];
  EXPECT_TRUE(reader.ReadSector(14, sector));
  EXPECT_EQ(0, std::memcmp(sector, image.Pcm[1].data() + 4 * 2352, 2352));
  EXPECT_FALSE(reader.ReadSector(15, sector));
  EXPECT_FALSE(reader.ReadSector(16, sector));
}

// A drive that is a device is read the way a real drive is, through libcdio and
// paranoia; an image libcdio can open stands in for the device.
TEST_F(CDImages, ADeviceIsReadThroughParanoiaLikeItsImage) {
  setenv("WAVEMILL_CD_DEVICES", Three.Cue.c_str(), 1);
  struct TUnset {
    ~TUnset() { unsetenv("WAVEMILL_CD_DEVICES"); }
  } unset;
  // Devices stand before the images, so the first drive of that path is the device.
  int device = DriveOf(Three.Cue), image = -1;
  ASSERT_GE(device, 0);
  for (uint32_t d = uint32_t(device) + 1; d < CDDriveCount(); ++d)
    if (CDDrivePath(d) == Three.Cue) image = int(d);
  ASSERT_GT(image, device);

  TCDToc fromDevice, fromImage;
  ASSERT_EQ(CDReadToc(uint32_t(device), fromDevice), TCDTocResult::Ok);
  ASSERT_EQ(CDReadToc(uint32_t(image), fromImage), TCDTocResult::Ok);
  EXPECT_EQ(fromDevice.Starts, fromImage.Starts);
  EXPECT_EQ(fromDevice.Leadout, fromImage.Leadout);
  ASSERT_EQ(BASS_CD_GetTracks(uint32_t(device)), 3);
  for (int t = 0; t < 3; ++t) EXPECT_TRUE(RipTrack(device, t) == Three.Pcm[size_t(t)]) << "track " << t + 1;
}

// ---- Compressed files, enhanced CDs, sheets of other tools ----------------------------

namespace {
// The text of a sheet the image maker wrote.
std::string SheetOf(const TDiscImage& image) {
  const std::vector<uint8_t> bytes = ReadFileBytes(image.Cue);
  return std::string(bytes.begin(), bytes.end());
}
}  // namespace

// A compressed image file (MP3, Ogg Vorbis, FLAC; named in a CUE sheet or a TOC)
// is decoded forward, never sought by estimate: each track is its range of
// ffmpeg's decode of the whole file, in whatever order the tracks are read.
TEST_F(CDImages, CompressedImageTracksAreTheirRangeOfTheWholeDecode) {
  TPlatformScope platform;
  TTempHome home;
  const std::vector<TTrackSpec> tracks = {{true, 150}, {true, 300, 0, 40}, {true, 200}};
  const TDiscImage cue = MakeDiscImage(home.Path(), "cue", tracks);
  const TDiscImage toc = MakeDiscImage(home.Path(), "toc", tracks, TImageKind::TocRaw);
  struct {
    const char* file;
    const char* codec;
    bool tocSheet;
  } cases[] = {
      {"cue.mp3", "-c:a libmp3lame -b:a 192k", false},
      {"toc.mp3", "-c:a libmp3lame -b:a 128k", true},
      {"toc.ogg", "-c:a libvorbis -q:a 3", true},
      {"cue.flac", "-c:a flac", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const TDiscImage& raw = c.tocSheet ? toc : cue;
    const std::string in = std::string(c.tocSheet ? "-f s16be" : "-f s16le") + " -ar 44100 -ac 2 -i " + Quote(raw.Data);
    ASSERT_TRUE(::Run("ffmpeg -v error " + in + " " + c.codec + " " + Quote(home / c.file)));
    const std::vector<uint8_t> whole = FfmpegDecode(home / c.file, "s16le");
    std::string sheet = SheetOf(raw);
    const std::string ext = std::string(c.file).substr(std::string(c.file).find('.') + 1);
    sheet = c.tocSheet ? Replaced(sheet, "\"toc.bin\"", "\"" + std::string(c.file) + "\"")
                       : Replaced(sheet, "\"cue.bin\" BINARY", "\"" + std::string(c.file) + "\" " +
                                                                     (ext == "mp3" ? "MP3" : "FLAC"));
    const std::string path = home / (std::string(c.file) + (c.tocSheet ? ".toc" : ".cue"));
    WriteFileText(path, sheet);
    const int drive = FindCDDrive(path);
    ASSERT_GE(drive, 0);
    ASSERT_EQ(BASS_CD_GetTracks(uint32_t(drive)), 3);
    for (int t : {2, 0, 1, 1, 2}) {
      const std::vector<uint8_t> rip = RipTrack(drive, t);
      const size_t from = size_t(raw.Lba[size_t(t)] - 150) * 2352;
      EXPECT_EQ(int64_t(rip.size()), BASS_CD_GetTrackLength(uint32_t(drive), uint32_t(t))) << "track " << t;
      if (t < 2) {
        EXPECT_EQ(rip.size(), raw.Pcm[size_t(t)].size()) << "track " << t;
      }
      ASSERT_LE(from + rip.size(), whole.size()) << "track " << t;
      // A float decoder's last bit follows the processor's vector units: the
      // lossy files' samples may be a step apart, the FLAC file's none.
      int worst = 0;
      for (size_t i = 0; i + 1 < rip.size(); i += 2)
        worst = std::max(worst, std::abs(int16_t(rip[i] | rip[i + 1] << 8) -
                                         int16_t(whole[from + i] | whole[from + i + 1] << 8)));
      EXPECT_LE(worst, ext == "flac" ? 0 : 1) << "track " << t;
    }
  }
  EXPECT_TRUE(platform.Recorder.Messages.empty());
}

// An enhanced CD: its data track stands in a second session, 11400 sectors after
// the audio's end, which is what the disc id and the query length count. A
// sheet that already holds that gap as silence before the data track (the
// first session's lead-out and the second's lead-in at the end of the last
// audio track, then the data track's pregap; or all of it at once) is not
// given another.
TEST_F(CDImages, EnhancedCdPlacesItsDataSessionAfterTheAudio) {
  TPlatformScope platform;
  TTempHome home;
  const std::vector<TTrackSpec> tracks = {{true, 300}, {true, 250}, {false, 400}};
  const struct {
    TImageKind Kind;
    const char* Track;  // the data track's line, as the image maker writes it
    const char* Before;
    const char* After;
  } cases[] = {
      {TImageKind::CueBinary, "", "", ""},
      {TImageKind::TocRaw, "", "", ""},
      {TImageKind::TocRaw, "TRACK MODE1_RAW\n", "SILENCE 02:30:00\n", "PREGAP 00:02:00\n"},
      {TImageKind::TocRaw, "TRACK MODE1_RAW\n", "ZERO AUDIO 02:32:00\n", ""},
      {TImageKind::CueBinary, "  TRACK 03 MODE1/2352\n", "    POSTGAP 02:30:00\n", "    PREGAP 00:02:00\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Before) + c.After);
    TDiscImage image = MakeDiscImage(home.Path(), "plus" + std::to_string(n++), tracks, c.Kind);
    if (*c.Track) {
      const std::string sheet = SheetOf(image);
      ASSERT_NE(sheet.find(c.Track), std::string::npos) << sheet;
      WriteFileText(image.Cue, Replaced(sheet, c.Track, std::string(c.Before) + c.Track + c.After));
    }
    const int drive = FindCDDrive(image.Cue);
    ASSERT_GE(drive, 0);
    // By index, not letter: the drives added by path may have run past Z.
    TCDInfo info([drive](char, TCDToc& toc) { return CDReadToc(uint32_t(drive), toc); });
    info.OpenDrive('D');
    EXPECT_EQ(MsfToFrames(info.GetTrackPosition(3)), 150u + 550u + 11400u);
    EXPECT_EQ(info.GetDiscIdText(), "1000a403");
    EXPECT_EQ(info.GetDiscSeconds(), 164);
    EXPECT_EQ(info.GetDiscLength(), 12500 / 75);
#ifdef WAVEMILL_HAVE_DISCID
    if (!*c.Track) {
      EXPECT_EQ(LibdiscidId(image), "1000a403");
    }
#endif
    // The last audio track ends with the audio session.
    EXPECT_EQ(BASS_CD_GetTrackLength(uint32_t(drive), 1), 250 * 2352);
    EXPECT_TRUE(RipTrack(drive, 1) == image.Pcm[1]);
  }
  // The query carries the whole disc's seconds: lead-out / 75.
  TCDInfo example([](char, TCDToc& toc) {
    toc.Starts = {150, 18783, 36087};
    toc.Audio = {true, true, true};
    toc.Leadout = 49983;
    return TCDTocResult::Ok;
  });
  example.OpenDrive('D');
  EXPECT_EQ(example.GetDiscLength(), 666);
  EXPECT_EQ(example.GetDiscSeconds(), 664);
}

// Sheets as other rippers and tools write them: with a byte-order mark, in
// UTF-16, with a catalogue number, CD+G, names in another letter case or in
// Windows-1252 bytes; a file that is really missing is named.
TEST_F(CDImages, SheetsOfOtherToolsOpenTheirDisc) {
  TPlatformScope platform;
  TTempHome home;
  const std::vector<TTrackSpec> tracks = {{true, 150}, {true, 120}};
  const TDiscImage cue = MakeDiscImage(home.Path(), "Café", tracks);
  const TDiscImage toc = MakeDiscImage(home.Path(), "cat", tracks, TImageKind::TocRaw);
  const std::string cueText = SheetOf(cue);
  auto utf16 = [](const std::string& ascii, bool le) {
    std::string out = le ? "\xFF\xFE" : "\xFE\xFF";
    for (size_t i = 0; i < ascii.size(); ++i) {
      uint32_t c = static_cast<unsigned char>(ascii[i]);
      if (c == 0xC3) c = 0xC0 | (static_cast<unsigned char>(ascii[++i]) & 0x3F);  // é and its kin
      out += le ? std::string{char(c), char(c >> 8)} : std::string{char(c >> 8), char(c)};
    }
    return out;
  };
  // CD+G: 96 bytes of graphics after each sector's 2352 of audio.
  std::vector<uint8_t> bin = ReadFileBytes(cue.Data), cdg;
  for (size_t at = 0; at < bin.size(); at += 2352) {
    cdg.insert(cdg.end(), bin.begin() + ptrdiff_t(at), bin.begin() + ptrdiff_t(at + 2352));
    cdg.insert(cdg.end(), 96, uint8_t(0x3F));
  }
  WriteFileBytes(home / "karaoke.bin", cdg);
  struct {
    const char* what;
    std::string name, sheet;
    const TDiscImage* image;
  } cases[] = {
      {"UTF-8 byte-order mark", "bom.cue", "\xEF\xBB\xBF" + cueText, &cue},
      {"UTF-16 LE", "le.cue", utf16(cueText, true), &cue},
      {"UTF-16 BE", "be.cue", utf16(cueText, false), &cue},
      {"TOC with CATALOG", "catalog.toc", "CATALOG \"0724384260927\"\n" + SheetOf(toc), &toc},
      {"CD+G", "karaoke.cue",
       "FILE \"karaoke.bin\" BINARY\n  TRACK 01 CDG\n    INDEX 01 00:00:00\n  TRACK 02 CDG\n    INDEX 01 00:02:00\n", &cue},
      {"letter case", "case.cue", Replaced(cueText, "Café.bin", "CAFé.BIN"), &cue},
      {"Windows-1252 name", "cp1252.cue", Replaced(cueText, "Café.bin", "Caf\xE9.bin"), &cue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileText(home / c.name, c.sheet);
    const int drive = FindCDDrive(home / c.name);
    ASSERT_GE(drive, 0);
    ASSERT_EQ(BASS_CD_GetTracks(uint32_t(drive)), 2);
    for (int t : {0, 1}) EXPECT_TRUE(RipTrack(drive, t) == c.image->Pcm[size_t(t)]) << "track " << t;
  }
  EXPECT_TRUE(platform.Recorder.Messages.empty());

  WriteFileText(home / "gone.cue", Replaced(cueText, "Café.bin", "Gone Away.bin"));
  std::vector<TListItem> items;
  TVectorItemList list(items);
  ListCDTracks(list, FindCDDrive(home / "gone.cue"));
  ASSERT_EQ(platform.Recorder.Messages.size(), 1u);
  EXPECT_NE(platform.Recorder.Messages[0].find("No audio CD was found. Please check your CD drive."), std::string::npos);
  EXPECT_NE(platform.Recorder.Messages[0].find("\"Gone Away.bin\""), std::string::npos);
}

// ---- Names from the disc, pre-emphasis ---------------------------------------------------

// CD-Text of sheets: a CUE sheet's TITLE, PERFORMER and SONGWRITER before the
// first track (the disc) and after each TRACK; a TOC file's CD_TEXT blocks (the
// first language). FLAGS PRE and PRE_EMPHASIS mark pre-emphasised tracks.
TEST(CDImageSheets, CdTextAndPreEmphasis) {
  const std::map<std::string, uint64_t> files = {{"a.bin", 300 * 2352}};
  struct {
    const char* what;
    bool toc;
    std::string sheet;
  } cases[] = {
      {"CUE", false,
       "PERFORMER \"Sigur R\xC3\xB3s\"\nTITLE \"\xC3\x81g\xC3\xA6tis byrjun\"\nSONGWRITER nobody\nFILE \"a.bin\" BINARY\n"
       "  TRACK 01 AUDIO\n    TITLE \"Svefn-g-englar\"\n    SONGWRITER \"J\xC3\xB3nsi\"\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    TITLE \"Star\xE1lfur\"\n    PERFORMER Guest Singer\n    FLAGS DCP PRE\n    INDEX 01 00:02:00\n"},
      {"TOC", true,
       "CD_DA\nCD_TEXT { LANGUAGE_MAP { 0 : EN 1 : DE } LANGUAGE 0 { TITLE \"\xC3\x81g\xC3\xA6tis byrjun\" "
       "PERFORMER \"Sigur R\xC3\xB3s\" SONGWRITER \"nobody\" SIZE_INFO { 1, 2, 3 } } LANGUAGE 1 { TITLE \"Anders\" } }\n"
       "TRACK AUDIO\nNO PRE_EMPHASIS\nCD_TEXT { LANGUAGE 0 { TITLE \"Svefn-g-englar\" SONGWRITER \"J\xC3\xB3nsi\" } }\n"
       "FILE \"a.bin\" 0 00:02:00\n"
       "TRACK AUDIO\nPRE_EMPHASIS\nCD_TEXT { LANGUAGE 0 { TITLE \"Star\xE1lfur\" PERFORMER \"Guest Singer\" } }\n"
       "FILE \"a.bin\" 00:02:00 00:02:00\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TDiscLayout disc;
    ASSERT_TRUE(ParseSheet(c.sheet, c.toc, files, disc));
    ASSERT_EQ(disc.Tracks.size(), 2u);
    EXPECT_EQ(disc.Names.Title, "\xC3\x81g\xC3\xA6tis byrjun");
    EXPECT_EQ(disc.Names.Performer, "Sigur R\xC3\xB3s");
    EXPECT_EQ(disc.Names.Songwriter, "nobody");
    EXPECT_EQ(disc.Tracks[0].Names.Title, "Svefn-g-englar");
    EXPECT_EQ(disc.Tracks[0].Names.Performer, "");
    EXPECT_EQ(disc.Tracks[0].Names.Songwriter, "J\xC3\xB3nsi");
    EXPECT_EQ(disc.Tracks[1].Names.Title, "Star\xC3\xA1lfur");  // Windows-1252 bytes
    EXPECT_EQ(disc.Tracks[1].Names.Performer, "Guest Singer");
    EXPECT_FALSE(disc.Tracks[0].PreEmphasis);
    EXPECT_TRUE(disc.Tracks[1].PreEmphasis);
    EXPECT_EQ(TrackStarts(disc), (std::vector<int32_t>{0, 150}));
  }
}

namespace {
// Root mean square of 16-bit little-endian samples from byte `from` on.
double Rms(const std::vector<uint8_t>& pcm, size_t from) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = from; i + 1 < pcm.size(); i += 2, ++n) {
    const double v = int16_t(uint16_t(pcm[i] | pcm[i + 1] << 8));
    sum += v * v;
  }
  return n ? std::sqrt(sum / double(n)) : 0;
}
}  // namespace

// A listed disc is named from its CD-Text instead of "Track NN", and keeps its
// track number, track count, album artist and composer; pre-emphasised tracks
// rip de-emphasised, following the 50/15 us curve (1 kHz at 0.958, 16 kHz at
// 0.353 of its level), the others unchanged.
TEST_F(CDImages, CdTextNamesTheListedTracksAndPreEmphasisIsUndone) {
  TPlatformScope platform;
  TTempHome home;
  const std::string bin = home / "tones.bin";
  for (int f : {440, 1000, 16000})
    ASSERT_TRUE(::Run("ffmpeg -v error -f lavfi -i sine=frequency=" + std::to_string(f) +
                      ":sample_rate=44100:duration=1 -ac 2 -f s16le - >> " + Quote(bin)));
  const std::vector<uint8_t> tones = ReadFileBytes(bin);
  ASSERT_EQ(tones.size(), 3u * 176400);
  WriteFileText(home / "tones.cue",
                "PERFORMER \"The Testers\"\nTITLE \"Bench Songs\"\nFILE \"tones.bin\" BINARY\n"
                "  TRACK 01 AUDIO\n    TITLE \"First Song\"\n    SONGWRITER \"Ann\"\n    INDEX 01 00:00:00\n"
                "  TRACK 02 AUDIO\n    TITLE \"Second Song\"\n    PERFORMER \"Guest\"\n    FLAGS PRE\n    INDEX 01 00:01:00\n"
                "  TRACK 03 AUDIO\n    TITLE \" .. \"\n    FLAGS PRE\n    INDEX 01 00:02:00\n");
  const int drive = FindCDDrive(home / "tones.cue");
  ASSERT_GE(drive, 0);
  std::vector<TListItem> items;
  TVectorItemList list(items);
  ListCDTracks(list, drive);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(Captions(items), (std::vector<std::string>{"First Song", "Second Song", "Track 03"}));
  EXPECT_EQ(items[0].Album, "Bench Songs");
  EXPECT_EQ(items[0].Artist, "The Testers");
  EXPECT_EQ(items[1].Artist, "Guest");
  EXPECT_EQ(items[2].TrackNumber, 3);
  const TTagExtras first = {
      {"TRACKTOTAL", "3"}, {"CDDB_DISCID", "09000303"}, {"ALBUMARTIST", "The Testers"}, {"COMPOSER", "Ann"}};
  EXPECT_EQ(items[0].Extras, first);

  EXPECT_FALSE(CDTrackPreEmphasis(uint32_t(drive), 0));
  EXPECT_TRUE(CDTrackPreEmphasis(uint32_t(drive), 1));
  const std::vector<uint8_t> plain = RipTrack(drive, 0);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), tones.begin()));
  struct {
    int track;
    double gain;
  } curve[] = {{1, 0.958}, {2, 0.353}};
  for (const auto& c : curve) {
    const std::vector<uint8_t> rip = RipTrack(drive, c.track);
    ASSERT_EQ(rip.size(), 176400u);
    const std::vector<uint8_t> source(tones.begin() + ptrdiff_t(c.track) * 176400,
                                      tones.begin() + ptrdiff_t(c.track + 1) * 176400);
    EXPECT_NEAR(Rms(rip, 17640) / Rms(source, 17640), c.gain, 0.01) << "track " << c.track;
  }

  // The disc's own CD-Text, read through libcdio as from a drive.
  setenv("WAVEMILL_CD_DEVICES", (home / "tones.cue").c_str(), 1);
  int device = -1;
  for (uint32_t d = 0; d < CDDriveCount() && device < 0; ++d)
    if (CDDrivePath(d) == home / "tones.cue") device = int(d);
  TCDText text;
  const bool read = device >= 0 && CDReadText(uint32_t(device), text);
  unsetenv("WAVEMILL_CD_DEVICES");
  ASSERT_TRUE(read);
  EXPECT_EQ(text.Disc.Title, "Bench Songs");
  ASSERT_EQ(text.Tracks.size(), 3u);
  EXPECT_EQ(text.Tracks[1].Title, "Second Song");
  EXPECT_TRUE(platform.Recorder.Messages.empty());
}
