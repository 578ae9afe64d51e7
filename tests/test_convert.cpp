// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include "app/common.h"
#include "convert/Convert.h"
#include "tests/TestSupport.h"

namespace {

// Runs the batch converter on generated tones and hand-written job lists, then checks the files it
// leaves and the messages it shows. A test writes a list at JobListFileName(), calls
// ConvertJobFile, and compares outputs, playlist and recorded messages with what it expects.
// Settings(), the job list and the message recorder are shared between the test and the converter,
// so they must be set up before a run. A run takes its list away when it can, which is why a
// second run needs the list written again.
uint32_t LE32(const std::vector<uint8_t>& b, size_t at) {
  // Each byte is widened to uint32_t before the shift, since an int shifted by 24 could reach its
  // sign bit. The bytes 24 08 00 00 give 0x0824 = 2084.
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// Low byte first: FE FF reads as 0xFFFE. Neither reader checks bounds, so the caller must know
// that the vector is long enough.
uint16_t LE16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// The format line comes first, then one path a line in the order given, with CR LF ends. Tests
// that need bare LF or a malformed list write the text themselves.
void WriteJobList(const std::string& format, const std::vector<std::string>& paths) {
  std::string text = "DestFormat=" + format + "\r\n";
  for (const std::string& p : paths) text += p + "\r\n";
  WriteFileText(JobListFileName(), text);
}

class ConvertTest : public ::testing::Test {
protected:
  // GoogleTest builds a new fixture for each test and its members exist before SetUp runs, so the
  // settings are loaded with home and platform already in place.
  void SetUp() override {
    LoadSettings();
    Settings().MakePlaylist = 1;
  }
  // Declared before platform, so it is built first and destroyed last.
  TTempHome home;
  TPlatformScope platform;
};

struct Source {
  const char* name;
  const char* codecArgs;  // of a PCM tone; else the kept lossy source of that name
  const char* rawFormat;  // what our output holds: s16le or u8
  bool exact;             // PCM source: sample-exact
};

const Source kSources[] = {
    {"stereo16.wav", "-ac 2 -c:a pcm_s16le", "s16le", true},
    {"mono8.wav", "-ar 22050 -ac 1 -c:a pcm_u8", "u8", true},
    {"song.mp3", "s44.mp3", "s16le", false},
    {"tune.ogg", "s44.ogg", "s16le", false},
    {"track.wma", "s44.wma", "s16le", false},
    // More than two channels are kept, behind a WAVE_FORMAT_EXTENSIBLE header.
    {"surround.wav", "-ac 6 -c:a pcm_s16le", "s16le", true},
};

}  // namespace

TEST_F(ConvertTest, JobListOfEveryKindToWavMatchesFfmpeg) {
  std::vector<std::string> paths;
  for (const Source& s : kSources) {
    paths.push_back(home / s.name);
    if (s.exact) MakeTone(paths.back(), 1.3, s.codecArgs);
    else LossySource(s.codecArgs, paths.back());
  }
  WriteJobList("WAV", paths);
  TConverter converter;
  EXPECT_EQ(converter.ConvertJobFile(), TBatchResult::Completed);
  EXPECT_FALSE(EntryExists(JobListFileName()));
  ASSERT_EQ(platform.Recorder.Messages.size(), 1u);
  EXPECT_EQ(platform.Recorder.Messages[0],
            "Conversion Completed.\nPlaylist has been generated here:\n" + PlaylistFileName());

  std::vector<std::string> outputs;
  for (const Source& s : kSources) {
    std::string src = home / s.name;
    // A WAV source exists under the output's name, so its output gets a 1.
    std::string out = ChangeFileExt(src, std::string(s.exact ? "1" : "") + ".wav");
    outputs.push_back(out);
    SCOPED_TRACE(out);
    std::vector<uint8_t> wav = ReadFileBytes(out);
    ASSERT_GE(wav.size(), 44u);
    const size_t head = LE16(wav, 20) == 0xFFFE ? 68 : 44;
    EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
    EXPECT_EQ(LE32(wav, 4), wav.size() - 8);
    // The data, then the tags: LIST/INFO with the title and an id3 chunk.
    const size_t data = LE32(wav, head - 4), tags = head + data + (data & 1);
    ASSERT_LE(tags + 12, wav.size());
    EXPECT_EQ(std::string(wav.begin() + long(tags), wav.begin() + long(tags) + 4), "LIST");
    EXPECT_EQ(std::string(wav.begin() + long(tags) + 8, wav.begin() + long(tags) + 16), "INFOINAM");
    int channels = std::stoi(Probe(src, "channels"));
    EXPECT_EQ(head == 68, channels > 2);
    int rate = std::stoi(Probe(src, "sample_rate"));
    int bits = std::strcmp(s.rawFormat, "u8") == 0 ? 8 : 16;
    EXPECT_EQ(LE16(wav, 22), channels);
    EXPECT_EQ(LE32(wav, 24), uint32_t(rate));
    EXPECT_EQ(LE16(wav, 34), bits);
    EXPECT_EQ(LE16(wav, 32), bits / 8 * channels);
    EXPECT_EQ(LE32(wav, 28), uint32_t(bits / 8 * channels * rate));

    std::vector<uint8_t> ours(wav.begin() + long(head), wav.begin() + long(head + data));
    std::vector<uint8_t> theirs = FfmpegDecode(src, s.rawFormat);
    if (s.exact) {
      EXPECT_TRUE(ours == theirs) << ours.size() << " vs " << theirs.size();
    } else {
      long frameBytes = 1152L * 2 * channels;
      EXPECT_LE(std::labs(long(ours.size()) - long(theirs.size())), frameBytes);
      // Same decoder underneath: the samples themselves agree over the common part.
      size_t n = std::min(ours.size(), theirs.size()) / 2;
      int maxDiff = 0;
      for (size_t i = 0; i < n; ++i) {
        int16_t a, b;
        std::memcpy(&a, &ours[2 * i], 2);
        std::memcpy(&b, &theirs[2 * i], 2);
        maxDiff = std::max(maxDiff, std::abs(a - b));
      }
      EXPECT_LE(maxDiff, 1);
    }
  }

  std::string expected = "#EXTM3U\r\n";
  for (const std::string& o : outputs) expected += o + "\r\n";
  std::vector<uint8_t> playlist = ReadFileBytes(PlaylistFileName());
  EXPECT_EQ(std::string(playlist.begin(), playlist.end()), expected);

  // A second run never overwrites: each output gets a further 1.
  WriteJobList("WAV", paths);
  TConverter again;
  again.ConvertJobFile();
  EXPECT_TRUE(EntryExists(home / "song1.wav"));
  EXPECT_TRUE(EntryExists(home / "stereo1611.wav"));
  EXPECT_TRUE(EntryExists(home / "surround11.wav"));
}

TEST_F(ConvertTest, AnAbortPastASecondLeavesAValidShortWav) {
  std::string src = home / "long.wav";
  MakeTone(src, 2, "-ac 2 -c:a pcm_s16le");
  WriteJobList("WAV", {src});
  struct AbortingPlatform : TRecordingPlatform {
    TConverter* Converter = nullptr;
    // Past a second of audio: a shorter output would be removed.
    void ProcessMessages() override {
      if (++Processed == 18) Converter->Abort();
    }
  } aborting;
  SetPlatform(&aborting);
  TConverter converter;
  // One item at a time lets the messages run after every block.
  converter.Parallel = 1;
  aborting.Converter = &converter;
  EXPECT_EQ(converter.ConvertJobFile(), TBatchResult::Aborted);
  std::string out = home / "long1.wav";
  const std::vector<uint8_t> wav = ReadFileBytes(out);
  ASSERT_GE(wav.size(), 44u + 18 * 10240);
  EXPECT_EQ(LE32(wav, 40), 18u * 10240);
  EXPECT_EQ(LE32(wav, 4), wav.size() - 8);
  EXPECT_EQ(Probe(out, "duration_ts"), std::to_string(18 * 10240 / 4));
  ASSERT_EQ(aborting.Messages.size(), 1u);
  EXPECT_EQ(aborting.Messages[0].rfind("Conversion Aborted.", 0), 0u);
}

// A list that cannot be done is refused with exit 1 and kept beside fns under
// a name the message gives, so the selection is not lost.
TEST_F(ConvertTest, JobListsThatHoldNoWork) {
  const std::string kept = JobListFileName() + ".kept";
  struct Case {
    const char* text;
    std::string message;
    TBatchResult result;
  } cases[] = {
      {"DestFormat=WAV\r\n", "File list is empty or invalid.", TBatchResult::Failed},
      {"DestFormat=NA\n/x/a.wav\n", "File list is empty or invalid.", TBatchResult::Failed},
      // Without a DestFormat line there is no target format.
      {"/x/a.wav\n/x/b.wav\n", "File list is empty or invalid.", TBatchResult::Failed},
      {"DestFormat=XYZ\n/x/a.wav\n", "File list names an unknown target format: XYZ", TBatchResult::Failed},
      // Name and value in any case: the item is walked (and named, as it does not exist).
      {"destformat=mp3\n/x/a.wav\n", "Conversion Completed.\nThese sources could not be read and were skipped:\n/x/a.wav",
       TBatchResult::Incomplete},
  };
  // Kept lists from earlier cases stay on disk, so the four refused ones end in .kept, .kept1,
  // .kept2 and .kept3.
  int keptCount = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    platform.Recorder.Messages.clear();
    // Without this the completed case would also have a playlist line in its message.
    Settings().MakePlaylist = 0;
    WriteFileText(JobListFileName(), c.text);
    TConverter converter;
    EXPECT_EQ(converter.ConvertJobFile(), c.result);
    EXPECT_FALSE(EntryExists(JobListFileName()));
    ASSERT_EQ(platform.Recorder.Messages.size(), 1u);
    if (c.result == TBatchResult::Failed) {
      const std::string name = kept + (keptCount ? std::to_string(keptCount) : "");
      ++keptCount;
      EXPECT_EQ(platform.Recorder.Messages[0], c.message + "\nThe file list is kept as " + name + ".");
      const std::vector<uint8_t> bytes = ReadFileBytes(name);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.text);
    } else {
      EXPECT_EQ(platform.Recorder.Messages[0], c.message);
    }
  }
  platform.Recorder.Messages.clear();
  TConverter converter;
  // The last case consumed its list, so this run finds none and reports the system's reason.
  EXPECT_EQ(converter.ConvertJobFile(), TBatchResult::Failed);
  EXPECT_EQ(platform.Recorder.Messages, std::vector<std::string>{"File list is lost. Can not continue.\n" +
                                                                 JobListFileName() + ": No such file or directory"});
}

// The file named is the file converted: a line with a trailing blank names
// another file than the one without it. A playlist line gives its entries.
TEST_F(ConvertTest, JobListLinesNameTheirFilesExactly) {
  Settings().MakePlaylist = 0;
  const std::string a = home / "a.wav", b = home / "b.wav";
  MakeTone(a, 0.2, "-c:a pcm_s16le");
  MakeTone(b, 0.2, "-c:a pcm_s16le");
  WriteFileText(home / "list.m3u", "#EXTM3U\nb.wav\n");
  // The blank after the first path is part of the name. The second line reaches the playlist
  // through a file URL, and its relative entry b.wav is found beside the playlist.
  WriteFileText(JobListFileName(), "DestFormat=wav\n" + a + " \nfile://" + home.Path() + "/list.m3u\n");
  TConverter converter;
  EXPECT_EQ(converter.ConvertJobFile(), TBatchResult::Incomplete);
  ASSERT_EQ(platform.Recorder.Messages.size(), 1u);
  EXPECT_EQ(platform.Recorder.Messages[0],
            "Conversion Completed.\nThese sources could not be read and were skipped:\n" + a + " ");
  // Had the blank been trimmed, a.wav would have been converted to this name.
  EXPECT_FALSE(EntryExists(home / "a1.wav"));
  EXPECT_TRUE(EntryExists(home / "b1.wav"));
}

// An output folder that names a file converts nothing: exit 1, no completion
// message, the list kept. A list that cannot be moved out of the way is not
// converted, so that no later start converts it again.
TEST_F(ConvertTest, JobListsThatCannotBeDoneAreKept) {
  const std::string a = home / "a.wav";
  MakeTone(a, 0.2, "-c:a pcm_s16le");
  WriteFileText(home / "file", "x");
  Settings().OutputMode = 0;
  // With OutputMode 0 the outputs go to this folder, which here is a regular file.
  SetShortText(Settings().OutputFolder, home / "file");
  WriteJobList("WAV", {a});
  TConverter converter;
  EXPECT_EQ(converter.ConvertJobFile(), TBatchResult::Failed);
  EXPECT_EQ(platform.Recorder.Messages,
            (std::vector<std::string>{"Target folder is not valid. Please specify another.",
                                      "The file list is kept as " + JobListFileName() + ".kept."}));
  EXPECT_TRUE(EntryExists(JobListFileName() + ".kept"));

  // The name it would be moved to is a folder that holds a file: the move fails.
  platform.Recorder.Messages.clear();
  // Mode 1 writes beside the source, so the bad folder no longer matters and the failed move is
  // the only reason to refuse.
  Settings().OutputMode = 1;
  WriteJobList("WAV", {a});
  const std::string taken = JobListFileName() + ".taken." + std::to_string(::getpid());
  ForceFolders(taken);
  WriteFileText(taken + "/x", "x");
  TConverter again;
  EXPECT_EQ(again.ConvertJobFile(), TBatchResult::Failed);
  ASSERT_EQ(platform.Recorder.Messages.size(), 1u);
  // Only the start is compared, because the system's own reason follows it.
  EXPECT_EQ(platform.Recorder.Messages[0].rfind("File list is lost. Can not continue.\n" + JobListFileName() +
                                                " can not be removed: ", 0), 0u)
      << platform.Recorder.Messages[0];
  EXPECT_TRUE(EntryExists(JobListFileName()));
  EXPECT_FALSE(EntryExists(home / "a1.wav"));
}

TEST_F(ConvertTest, UnreadableSourcesAreSkippedAndNamed) {
  std::string missing = home / "missing.wav";
  std::string empty = home / "empty.mp3";
  std::string text = home / "notes.mp3";
  std::string good = home / "good.mp3";
  WriteFileText(empty, "");
  WriteFileText(text, "These are not the sounds you are looking for.\n");
  LossySource("s44.mp3", good);
  WriteJobList("WAV", {missing, empty, text, good});
  TConverter converter;
  EXPECT_EQ(converter.ConvertJobFile(), TBatchResult::Incomplete);
  // No empty WAV files stand for sources that could not be read.
  EXPECT_FALSE(EntryExists(home / "missing1.wav"));
  EXPECT_FALSE(EntryExists(home / "empty.wav"));
  EXPECT_FALSE(EntryExists(home / "notes.wav"));
  EXPECT_GT(FileSize(home / "good.wav"), 44 + 40000);
  ASSERT_EQ(platform.Recorder.Messages.size(), 1u);
  const std::string& msg = platform.Recorder.Messages[0];
  EXPECT_EQ(msg.rfind("Conversion Completed.", 0), 0u);
  for (const std::string& bad : {missing, empty, text}) EXPECT_NE(msg.find("\n" + bad), std::string::npos) << bad;
  EXPECT_EQ(msg.find(good), std::string::npos);
  std::vector<uint8_t> playlist = ReadFileBytes(PlaylistFileName());
  EXPECT_EQ(std::string(playlist.begin(), playlist.end()), "#EXTM3U\r\n" + (home / "good.wav") + "\r\n");
}

TEST_F(ConvertTest, OutputNamesAndTargetFolders) {
  std::string out = home / "out";
  ForceFolders(out);
  WriteFileText(out + "/song.wav", "x");
  WriteFileText(out + "/song1.wav", "x");
  // Digits are appended, not counted up: song.wav and song1.wav are taken, so the result is
  // song11.wav.
  EXPECT_EQ(UniqueOutputName(out + "/song.wav"), out + "/song11.wav");
  EXPECT_EQ(UniqueOutputName(out + "/new.wav"), out + "/new.wav");
  // The dot in the folder name is not taken for the start of an extension.
  EXPECT_EQ(ChangeFileExt("/a.b/noext", ".wav"), "/a.b/noext.wav");
  EXPECT_EQ(ChangeFileExt("/a/x.tar.mp3", ".wav"), "/a/x.tar.wav");

  TConverter c;
  EXPECT_EQ(c.CheckTargetFolder(out), out + "/");
  EXPECT_EQ(c.CheckTargetFolder(home / "made/on/demand/"), home / "made/on/demand/");
  EXPECT_TRUE(EntryExists(home / "made/on/demand"));
  EXPECT_TRUE(platform.Recorder.Messages.empty());
  // song.wav is a file, so no folder can be made below it. An empty result marks the refusal, with
  // one message for each call.
  EXPECT_EQ(c.CheckTargetFolder(out + "/song.wav/sub"), "");
  EXPECT_EQ(c.CheckTargetFolder(""), "");
  EXPECT_EQ(platform.Recorder.Messages,
            std::vector<std::string>(2, "Target folder is not valid. Please specify another."));

  struct Case {
    int outputMode;
    int cdDrive;
    const char* fileName;
    const char* title;
    std::string expected;
  } cases[] = {
      {0, -1, "/music/a/song.mp3", "t", out + "/song11.wav"},
      {1, -1, "/music/a/song.mp3", "t", "/music/a/song.wav"},
      {1, -1, "/music/a/noext", "t", "/music/a/noext.wav"},
      {1, 0, "2", "Intro: Part 1/2?", out + "/Intro_ Part 1_2_.wav"},
  };
  // MakeOutputPath reads this for mode 0, and for a CD track even in mode 1. A track is named by
  // its title, with the colon, slash and question mark turned into underscores.
  c.TargetFolder = out + "/";
  for (const Case& k : cases) {
    Settings().OutputMode = k.outputMode;
    TAInfo info;
    info.FileName = k.fileName;
    info.CDDrive = k.cdDrive;
    info.Title = k.title;
    c.MakeOutputPath(info, ".wav");
    EXPECT_EQ(c.OutputPath, k.expected);
  }
}

TEST_F(ConvertTest, ProgressOfTheBatch) {
  TConverter c;
  c.ItemCount = 4;
  c.CurrentItem = 2;
  // CurrentItem counts from zero, so the batch share is (2 * 100 + 50) / 4 = 62.5, shown as 62.
  // Below, 9 / 4 = 2.25 shows as 02, padded to two digits.
  c.SetProgress(50);
  EXPECT_EQ(platform.Recorder.Title, "50% - 62%.");
  c.CurrentItem = 0;
  c.SetProgress(9);
  EXPECT_EQ(platform.Recorder.Title, "09% - 02%.");
}

TEST_F(ConvertTest, ButtonPathSkipsCDTrackOfAMissingDrive) {
  std::string a = home / "a.wav", b = home / "b.ogg";
  MakeTone(a, 0.3, "-c:a pcm_s16le");
  LossySource("s44.ogg", b);
  auto fileItem = [](const std::string& path, const std::string& title) { return TestItem(title, path); };
  TListItem cd = TestItem("Track 03", "2", -1, 7);  // no such drive
  cd.SampleRate = 44100;
  WriteFileText(JobListFileName(), "DestFormat=NA\n");
  TConverter c;
  EXPECT_EQ(c.ConvertList({fileItem(a, "a"), cd, fileItem(b, "b")}, 0), TBatchResult::Incomplete);
  ASSERT_EQ(platform.Recorder.Messages.size(), 2u);
  EXPECT_EQ(platform.Recorder.Messages[0], "CD is not ready. Track No.3 will be skipped.");
  // No CD track was ripped, so no CD folder line.
  EXPECT_EQ(platform.Recorder.Messages[1],
            "Conversion Completed.\nPlaylist has been generated here:\n" + PlaylistFileName());
  EXPECT_TRUE(EntryExists(home / "a1.wav"));
  EXPECT_TRUE(EntryExists(home / "b.wav"));
  // A job list is its own start's: the button path leaves one it finds.
  EXPECT_TRUE(EntryExists(JobListFileName()));
}

TEST(TargetFormats, CodesWordsAndTheShellScriptsList) {
  const char* const words[] = {"WAV", "MP3", "WMA", "OGG", "FLAC", "OPUS"};  // as wvm.cfg numbers them
  // The index into words is the format code, so a new format needs its word here, in the same
  // position, and in the line expected from wavemill-info.
  for (int code = 0; code < kTargetCount; ++code) {
    ASSERT_NE(TargetOfCode(code), nullptr);
    EXPECT_STREQ(TargetOfCode(code)->Word, words[code]);
    EXPECT_EQ(TargetOfCode(code)->Code, code);
  }
  // Codes run from 0 to kTargetCount - 1; the values just outside give null.
  EXPECT_EQ(TargetOfCode(-1), nullptr);
  EXPECT_EQ(TargetOfCode(kTargetCount), nullptr);
  // wavemill-shell checks its format word against this line.
  EXPECT_EQ(Capture(Quote(ProgramFolder() + "wavemill-info") + " --target-words"), "WAV MP3 WMA OGG FLAC OPUS\n");
}
