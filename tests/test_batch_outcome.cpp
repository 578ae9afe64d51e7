// SPDX-License-Identifier: GPL-3.0-or-later
// What a batch tells of its items: sources whose format changes part-way are
// converted whole, cut and skipped items are named and make the batch
// incomplete, a failed write leaves no partial file, a WAV never states a
// wrapped size.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include "app/common.h"
#include "audio/BASSCD.h"
#include "cd/CDTracks.h"
#include "convert/Convert.h"
#include "tests/TestSupport.h"
#include "tests/test_cd_images.h"

namespace {

// Name goes into the DestFormat line of a job list, and Ext is put behind the source's stem to
// predict the path of the output.
struct TFormat {
  const char* Name;  // as a job list names it
  int Index;         // as the window's list converts it
  const char* Ext;
};
const TFormat kFormats[] = {{"WAV", 0, ".wav"}, {"MP3", 1, ".mp3"}, {"WMA", 2, ".wma"}, {"OGG", 3, ".ogg"}};

// Each test builds its sources under home, runs them through the converter by way of a job list or
// list items, then checks three things against each other: the returned result, the text the
// recorder caught, and the files left in the output folder.
class BatchOutcome : public ::testing::Test {
protected:
  void SetUp() override {
    // Loading comes first, so that the values set below replace whatever was loaded.
    LoadSettings();
    Settings().MakePlaylist = 0;
    Settings().OutputMode = 0;
    Settings().CDDBAccess = 0;
    ForceFolders(out);
    SetShortText(Settings().OutputFolder, out);
  }
  // Writes a job list with the format line and one path a line, then converts it with the
  // fixture's converter. Settings made on that converter, such as a lowered size limit, hold for
  // later runs of the same test.
  TBatchResult RunJobList(const std::string& format, const std::vector<std::string>& paths) {
    std::string text = "DestFormat=" + format + "\r\n";
    for (const std::string& p : paths) text += p + "\r\n";
    WriteFileText(JobListFileName(), text);
    // Tests call this once per format; without clearing, counts and texts of an earlier run would
    // mix with this one's.
    platform.Recorder.Messages.clear();
    platform.Recorder.Errors.clear();
    return converter.ConvertJobFile();
  }
  std::string Message() const {
    return platform.Recorder.Messages.empty() ? std::string() : platform.Recorder.Messages.back();
  }
  // Seconds of audio ffmpeg decodes from a file (a header's duration may be an estimate).
  double Duration(const std::string& path) {
    // Mono 16-bit samples at 8000 Hz make 16000 bytes a second, so 40000 bytes read as 2.5 s. A
    // file that decodes to nothing gives 0, while -1 means the command printed nothing.
    std::string n = Capture("ffmpeg -v error -i " + Quote(path) + " -f s16le -ac 1 -ar 8000 - | wc -c");
    return n.empty() ? -1 : std::stod(n) / 16000;
  }

  TTempHome home;
  TPlatformScope platform;
  TConverter converter;
  // Initialised from home, so it has to stay declared after it.
  std::string out = home / "out";
};

// Keeps the leading part of the file. The assertion returns from this helper only; the calling
// test goes on after a failure.
void Truncate(const std::string& path, double fraction) {
  ASSERT_EQ(::truncate(path.c_str(), off_t(double(FileSize(path)) * fraction)), 0);
}

// Just the start of the heading, to be searched for within the message. The report of an abort
// words its heading differently.
const char* kCutHeading = "These outputs were cut short";

}  // namespace

TEST_F(BatchOutcome, SourcesThatChangeFormatPartWayAreConvertedWholeInEveryFormat) {
  struct Joined {
    const char* Name;
    const char* First;  // kept sources of 1.25 s
    const char* Second;
    // Text rather than a number, as it is compared with what the probe prints.
    const char* FirstChannels;
  } joined[] = {
      {"stereo-mono.mp3", "s44.mp3", "m22.mp3", "2"},
      {"rate-change.mp3", "s32.mp3", "s48.mp3", "2"},
      {"chained.ogg", "s44.ogg", "m22.ogg", "2"},
  };
  std::vector<std::string> sources;
  for (const Joined& j : joined) {
    // The extension keeps its dot, so the two parts become a.tmp.mp3 and b.tmp.mp3, or the same
    // with .ogg.
    std::string ext = std::string(j.Name).substr(std::string(j.Name).rfind('.'));
    LossySource(j.First, home / "a.tmp" + ext);
    LossySource(j.Second, home / "b.tmp" + ext);
    sources.push_back(home / j.Name);
    // Joining the bytes leaves two streams of different format back to back in one file. The
    // leading colons choose the global helper, since the test class inherits a member of the same
    // name from GoogleTest.
    ASSERT_TRUE(::Run("cat " + Quote(home / "a.tmp" + ext) + " " + Quote(home / "b.tmp" + ext) + " > " +
                      Quote(sources.back())));
  }
  for (const TFormat& f : kFormats) {
    SCOPED_TRACE(f.Name);
    EXPECT_EQ(RunJobList(f.Name, sources), TBatchResult::Completed) << Message();
    EXPECT_EQ(Message(), "Conversion Completed.");
    for (const Joined& j : joined) {
      std::string output = out + "/" + ChangeFileExt(j.Name, f.Ext);
      SCOPED_TRACE(output);
      // Two parts of 1.25 s make 2.5 s; a conversion that stopped at the change of format would
      // give about 1.25 s and fail.
      EXPECT_NEAR(Duration(output), 2.5, 0.25);
      // The first part's channels and rate hold for the whole output.
      EXPECT_EQ(Probe(output, "channels"), j.FirstChannels);
      std::remove(output.c_str());
    }
  }
}

TEST_F(BatchOutcome, CutAndSkippedItemsAreNamedAndMakeTheBatchIncomplete) {
  std::string cutMp3 = home / "cut.mp3", cutWav = home / "cut.wav", plain = home / "plain.mp3";
  std::string missing = home / "missing.wav";
  LossySource("s44.mp3", cutMp3);
  MakeTone(cutWav, 1.25, "-ac 2 -c:a pcm_s16le");
  Truncate(cutMp3, 0.5);
  Truncate(cutWav, 0.5);
  // An MP3 without a Xing header states no length: whole as it stands.
  LossySource("s44-noinfo.mp3", plain);
  for (const TFormat& f : kFormats) {
    SCOPED_TRACE(f.Name);
    EXPECT_EQ(RunJobList(f.Name, {cutMp3, missing, cutWav, plain}), TBatchResult::Incomplete);
    const std::string msg = Message();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(msg.rfind("Conversion Completed.\n", 0), 0u) << msg;
    size_t cutAt = msg.find(kCutHeading);
    ASSERT_NE(cutAt, std::string::npos) << msg;
    EXPECT_NE(msg.find("\n" + missing), std::string::npos);
    for (const char* name : {"/cut", "/cut1"}) {
      // The two cut sources share a stem: the second output takes the next free name.
      std::string output = out + name + f.Ext;
      // The search begins at the heading, so the path must stand on a line of its own below it,
      // not just somewhere in the message.
      EXPECT_NE(msg.find("\n" + output, cutAt), std::string::npos) << output << "\n" << msg;
      // Half of 1.25 s is 0.625 s; the tolerance leaves room for headers and for codec padding.
      EXPECT_NEAR(Duration(output), 0.625, 0.2) << output;
      std::remove(output.c_str());
    }
    std::string whole = out + "/plain" + f.Ext;
    EXPECT_EQ(msg.find(whole), std::string::npos);
    EXPECT_NEAR(Duration(whole), 1.25, 0.15);
    std::remove(whole.c_str());
  }
}

TEST_F(BatchOutcome, ADiscImageShorterThanItsSheetGivesACutTrack) {
  TDiscImage image = MakeDiscImage(home.Path(), "short", {{true, 300}, {true, 300}});
  // The BIN ends in the middle of track 1.
  std::string bin = home / "short.bin";
  // A raw sector is 2352 bytes, so 150 of the 300 sectors of track 1 remain and nothing of track
  // 2.
  ASSERT_EQ(::truncate(bin.c_str(), 150 * 2352), 0);
  int drive = CDDriveOfPath(image.Cue);
  ASSERT_GE(drive, 0);
  std::vector<TListItem> items;
  TVectorItemList list(items);
  ListCDTracks(list, drive);
  ASSERT_EQ(items.size(), 2u);
  // Format 0 is WAV, as in kFormats. Only the first track is converted.
  EXPECT_EQ(converter.ConvertList({items[0]}, 0), TBatchResult::Incomplete);
  std::string output = out + "/Track 01.wav";
  EXPECT_NE(Message().find(kCutHeading), std::string::npos) << Message();
  EXPECT_NE(Message().find("\n" + output), std::string::npos) << Message();
  // A sector holds 588 stereo samples of 4 bytes, so the 150 sectors left give 88200 samples, or 2
  // s.
  EXPECT_EQ(Probe(output, "duration_ts"), std::to_string(150 * 588));
}

TEST_F(BatchOutcome, WavOutputsStopAtTheLargestSizeTheirHeaderCanState) {
  // The RIFF size is a 32-bit field that leaves out its own first 8 bytes, so 36 of the 44 header
  // bytes count besides the data.
  EXPECT_LE(36 + kMaxWavDataBytes, 0xFFFFFFFFull);
  // A 16-bit stereo sample takes 4 bytes; a limit that is a multiple of 4 never splits one.
  EXPECT_EQ(kMaxWavDataBytes % 4, 0u);
  std::string src = home / "long.wav";
  MakeTone(src, 1, "-ac 2 -c:a pcm_s16le");
  // The limit stands lowered, so the test need not write 4 GiB.
  converter.MaxWavDataBytes = 40000;
  EXPECT_EQ(RunJobList("WAV", {src}), TBatchResult::Incomplete);
  std::string output = out + "/long.wav";
  std::vector<uint8_t> wav = ReadFileBytes(output);
  // The data stops at the limit; the tag chunks follow it, counted by the RIFF size.
  ASSERT_GT(wav.size(), 44u + 40000);
  // Reads a little-endian 32-bit value. The top byte is widened to unsigned before its shift, as
  // it could otherwise reach the sign bit of an int.
  auto le32 = [&](size_t at) { return uint32_t(wav[at] | wav[at + 1] << 8 | wav[at + 2] << 16 | uint32_t(wav[at + 3]) << 24); };
  EXPECT_EQ(le32(4), wav.size() - 8);
  EXPECT_EQ(le32(40), 40000u);
  // 40000 bytes at 4 bytes a sample are 10000 samples.
  EXPECT_EQ(Probe(output, "duration_ts"), "10000");
  EXPECT_NE(Message().find(kCutHeading), std::string::npos);
  EXPECT_NE(Message().find("\n" + output), std::string::npos);

  // A source of exactly the limit is whole.
  std::remove(output.c_str());
  // One second of the source is 176400 bytes, just the limit, so reaching the limit must not count
  // as a cut; only data beyond it does.
  converter.MaxWavDataBytes = 44100 * 4;
  EXPECT_EQ(RunJobList("WAV", {src}), TBatchResult::Completed) << Message();
}

TEST_F(BatchOutcome, AFailedWriteRemovesThePartialOutputAndNamesTheCause) {
  std::string src = home / "tone.wav";
  MakeTone(src, 4, "-ac 2 -c:a pcm_s16le");
  for (const TFormat& f : kFormats) {
    SCOPED_TRACE(f.Name);
    TBatchResult result;
    {
      // The limit lives for this block only and is gone before the checks run. It also covers the
      // writing of the job list, which is short enough to fit.
      TFileSizeLimit limit(8192);
      result = RunJobList(f.Name, {src});
    }
    EXPECT_EQ(result, TBatchResult::Failed);
    std::string output = out + "/tone" + f.Ext;
    ASSERT_EQ(platform.Recorder.Errors.size(), 1u);
    EXPECT_EQ(platform.Recorder.Errors[0], "Cannot write " + output + ": " + std::strerror(EFBIG) +
                                               ". The incomplete file was removed.");
    EXPECT_FALSE(EntryExists(output));
  }
  // The FFmpeg encoders tell their cause in their own words.
  for (const TFormat& f : {TFormat{"FLAC", 4, ".flac"}, TFormat{"OPUS", 5, ".opus"}}) {
    SCOPED_TRACE(f.Name);
    TBatchResult result;
    {
      TFileSizeLimit limit(8192);
      result = RunJobList(f.Name, {src});
    }
    EXPECT_EQ(result, TBatchResult::Failed);
    std::string output = out + "/tone" + f.Ext;
    ASSERT_EQ(platform.Recorder.Errors.size(), 1u);
    const std::string& error = platform.Recorder.Errors[0];
    EXPECT_EQ(error.rfind("Cannot write " + output + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;
    EXPECT_NE(error.find(". The incomplete file was removed."), std::string::npos) << error;
    EXPECT_FALSE(EntryExists(output));
  }
}

TEST_F(BatchOutcome, ManySkippedSourcesAreListedTenAndACount) {
  std::vector<std::string> missing;
  for (int i = 0; i < 300; ++i) missing.push_back(home / ("missing" + std::to_string(i) + ".wav"));
  // Incomplete rather than Failed, even though no source could be converted.
  EXPECT_EQ(RunJobList("WAV", missing), TBatchResult::Incomplete);
  std::string expected = "Conversion Completed.\nThese sources could not be read and were skipped:";
  // The names come in the order of the job list; 300 less the 10 shown leaves the 290 of the last
  // line.
  for (int i = 0; i < 10; ++i) expected += "\n" + missing[size_t(i)];
  expected += "\nand 290 more";
  EXPECT_EQ(Message(), expected);
}

TEST_F(BatchOutcome, RandomBytesUnderAnAudioNameAreSkippedAsUnreadable) {
  // Bytes no reader takes for the kind their name gives, yet where a tolerant
  // decoder finds chance frame headers; and a real MP3 behind junk, which plays.
  std::mt19937 random(18);  // its first 100000 bytes hold such headers
  std::string noise(100000, '\0'), junk(3000, '\0');
  // The C++ standard fixes this generator's output for a given seed, so the bytes are the same
  // everywhere. The noise must be drawn before the junk, or it would hold other bytes.
  for (char& b : noise) b = char(random());
  for (char& b : junk) b = char(random());
  const std::string broken = home / "broken.mp3", behind = home / "behind.mp3";
  WriteFileText(broken, noise);
  LossySource("s44-noinfo.mp3", home / "plain.tmp");
  std::vector<uint8_t> real = ReadFileBytes(home / "plain.tmp");
  WriteFileText(behind, junk + std::string(real.begin(), real.end()));
  for (const TFormat& f : {kFormats[0], kFormats[1]}) {
    SCOPED_TRACE(f.Name);
    EXPECT_EQ(RunJobList(f.Name, {broken, behind}), TBatchResult::Incomplete);
    // The whole text is compared, which also proves that the file behind the junk is not reported.
    EXPECT_EQ(Message(), "Conversion Completed.\nThese sources could not be read and were skipped:\n" + broken +
                             " (no MP3 audio in it)");
    EXPECT_FALSE(EntryExists(out + "/broken" + f.Ext));
    const std::string played = out + "/behind" + f.Ext;
    EXPECT_NEAR(Duration(played), 1.25, 0.15);
    std::remove(played.c_str());
  }
}

namespace {
// Aborts the batch once the output being written holds `Bytes`.
struct TAbortAt : TRecordingPlatform {
  std::string Part;
  int64_t Bytes = 0;
  TConverter* Running = nullptr;
  // Polls the size of the growing output. The pointer is cleared before Abort is called, so the
  // abort is requested once however often this runs afterwards.
  void ProcessMessages() override {
    ++Processed;
    if (Running && FileSize(Part) >= Bytes) std::exchange(Running, nullptr)->Abort();
  }
};
}  // namespace

TEST_F(BatchOutcome, AnAbortCountsWhatWasDoneAndRemovesOutputsUnderASecond) {
  std::vector<std::string> sources;
  for (const char* name : {"first", "long", "next", "last"}) {
    sources.push_back(home / name + ".wav");
    MakeTone(sources.back(), std::string(name) == "long" ? 20 : 0.5, "-ac 2 -c:a pcm_s16le");
  }
  const std::string cut = out + "/long.wav";
  // At 176400 bytes a second, 400000 bytes are about 2.3 s and the cut output stays; 20000 bytes
  // are about 0.1 s, under the one-second mark, so it is removed and not counted as cut short.
  struct {
    int64_t Bytes;  // written when the abort comes; 176400 a second
    std::string Told;
    bool Kept;
  } cases[] = {
      {400000, "These outputs were left incomplete by the abort:\n" + cut + "\n1 converted\n1 cut short", true},
      {20000, "These outputs held less than a second and were removed:\n" + cut + "\n1 converted", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Bytes);
    TAbortAt user;
    // While it is being written, an output has a leading dot and the ending .part; the final name
    // appears only if it is kept.
    user.Part = out + "/.long.wav.part";
    user.Bytes = c.Bytes;
    // A new converter for each case hides the fixture's, so no state of an earlier abort carries
    // over.
    TConverter converter;
    user.Running = &converter;
    // With one item at a time, the first is done and the last two are untouched when the long one
    // reaches the threshold, which makes the counts in the message predictable.
    converter.Parallel = 1;
    WriteFileText(JobListFileName(), "DestFormat=WAV\r\n" + sources[0] + "\r\n" + sources[1] + "\r\n" +
                                         sources[2] + "\r\n" + sources[3] + "\r\n");
    SetPlatform(&user);
    EXPECT_EQ(converter.ConvertJobFile(), TBatchResult::Aborted);
    // The recorder is put back before any assertion can leave the loop body, as user is destroyed
    // at its end and must not remain the platform.
    SetPlatform(&platform.Recorder);
    ASSERT_EQ(user.Messages.size(), 1u);
    EXPECT_EQ(user.Messages[0], "Conversion Aborted.\n" + c.Told + "\n2 not started");
    EXPECT_EQ(EntryExists(cut), c.Kept);
    if (c.Kept) EXPECT_GT(Duration(cut), 2.0);
    EXPECT_NEAR(Duration(out + "/first.wav"), 0.5, 0.05);
    EXPECT_FALSE(EntryExists(user.Part));
    // Frees the names for the next case; with long.wav still there the output would take another
    // name, and the watched path would not match.
    for (const char* name : {"/first.wav", "/long.wav"}) std::remove((out + name).c_str());
  }
}
