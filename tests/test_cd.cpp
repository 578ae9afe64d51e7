// CD drives, track listing, table of contents and ripping, on disc images.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "app/common.h"
#include "audio/BASSCD.h"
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

std::vector<std::string> Captions(const std::vector<TListItem>& items) {
  std::vector<std::string> out;
  for (const TListItem& i : items) out.push_back(i.Caption);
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
  std::vector<TListItem> items(1);
  items[0].Caption = "song";  // a file item stays first and untouched
  items[0].Columns[9] = "-1";
  TVectorItemList list(items);
  int three = DriveOf(Three.Cue), mixed = DriveOf(Mixed.Cue);

  ListCDTracks(list, three);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(Captions(items), (std::vector<std::string>{"song", "Track 01", "Track 02", "Track 03"}));
  const TListItem& t2 = items[2];
  EXPECT_EQ(t2.Columns[0], "01:35");
  EXPECT_EQ(items[1].Columns[0], "00:02");
  EXPECT_EQ(items[3].Columns[0], "00:08");
  EXPECT_EQ(t2.Columns[1], "1");
  EXPECT_EQ(t2.Columns[2] + t2.Columns[3] + t2.Columns[4] + t2.Columns[6], "");
  EXPECT_EQ(t2.Columns[5], "-1");
  EXPECT_EQ(t2.Columns[7], "0");
  EXPECT_EQ(t2.Columns[8], "44100");
  EXPECT_EQ(t2.Columns[9], std::to_string(three));

  // The data track keeps its index: the audio tracks are 1 and 2.
  ListCDTracks(list, mixed);
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[4].Caption, "Track 02");
  EXPECT_EQ(items[4].Columns[1], "1");
  EXPECT_EQ(items[5].Caption, "Track 03");
  EXPECT_EQ(items[5].Columns[1], "2");
  EXPECT_EQ(items[5].Columns[9], std::to_string(mixed));
  EXPECT_TRUE(IsTrackListed(list, mixed, 2));
  EXPECT_FALSE(IsTrackListed(list, mixed, 0));

  // Listing again adds nothing, and keeps edited items as they are.
  items[2].Caption = "edited";
  ListCDTracks(list, three);
  ListCDTracks(list, mixed);
  EXPECT_EQ(items.size(), 6u);
  EXPECT_EQ(items[2].Caption, "edited");
  EXPECT_TRUE(platform.Recorder.Messages.empty());

  // Minutes are at least two digits, not at most.
  std::vector<TListItem> longItems;
  TVectorItemList longList(longItems);
  ListCDTracks(longList, DriveOf(Long.Cue));
  ASSERT_EQ(longItems.size(), 1u);
  EXPECT_EQ(longItems[0].Columns[0], "100:05");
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
    int offsets[100] = {};
    offsets[0] = int(image->Frames) + 150;
    for (size_t i = 0; i < image->Starts.size(); ++i) offsets[i + 1] = int(image->Starts[i]) + 150;
    DiscId* d = discid_new();
    ASSERT_TRUE(discid_put(d, 1, int(image->Starts.size()), offsets)) << discid_get_error_msg(d);
    std::string expected = discid_get_freedb_id(d);
    discid_free(d);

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
  ASSERT_EQ(wav.size(), 44 + pcm.size());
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
  TDecodeStream* s = StreamOf(first);
  ASSERT_TRUE(s->Seek(2352 * 10 + 6));  // whole samples only
  std::vector<uint8_t> buf(4000);
  ASSERT_EQ(s->Read(buf.data(), 4000), 4000);
  EXPECT_EQ(0, std::memcmp(buf.data(), Mixed.Pcm[1].data() + 2352 * 10 + 4, 4000));

  HSTREAM second = BASS_CD_StreamCreate(uint32_t(mixed), 2, BASS_STREAM_DECODE | BASS_CD_FREEOLD);
  ASSERT_NE(second, 0u);
  EXPECT_EQ(StreamOf(first), nullptr);
  BASS_StreamFree(second);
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
