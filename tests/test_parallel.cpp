// SPDX-License-Identifier: GPL-3.0-or-later
// Batches that convert several items at once: the same outputs, names, playlist
// and messages as one item at a time; abort and a failing item with several
// items running.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <map>

#include "app/common.h"
#include "audio/BASSCD.h"
#include "convert/Convert.h"
#include "tests/TestSupport.h"
#include "tests/test_cd_images.h"

namespace {

class ParallelBatch : public ::testing::Test {
protected:
  void SetUp() override {
    LoadSettings();
    TSettings& s = Settings();
    s.QualityMode = 1;
    s.QualityLevel = 10;  // 112 kbit/s
    s.OutputMode = 0;
    s.MakePlaylist = 1;
    ::Run("mkdir -p " + Quote(home / "src/a") + " " + Quote(home / "src/b") + " " + Quote(home / "src/c"));
  }

  void UseOutputFolder(const std::string& folder) {
    ::Run("mkdir -p " + Quote(folder));
    SetShortText(Settings().OutputFolder, folder);
  }

  TTempHome home;
  TPlatformScope platform;
};

TListItem FileItem(const std::string& path) { return TestItem(FileNamePart(path), path); }

TListItem TrackItem(int drive, int track, const std::string& title) {
  TListItem item = TestItem(title, std::to_string(track), -1, drive);
  item.SampleRate = 44100;
  return item;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// An Ogg file with the two things that differ between any two encodings of
// the same audio blanked: the stream's serial number (random, so that joined
// streams stay apart) and the ENCODING_TIME comment (the clock). Each page's
// checksum covers the serial, so it is blanked too; the pages are otherwise
// compared byte for byte.
std::vector<uint8_t> WithoutSerialAndTime(std::vector<uint8_t> b) {
  size_t at = 0;
  while (at + 27 <= b.size() && std::memcmp(&b[at], "OggS", 4) == 0) {
    size_t segments = b[at + 26], body = 0;
    if (at + 27 + segments > b.size()) break;
    for (size_t i = 0; i < segments; ++i) body += b[at + 27 + i];
    std::fill(b.begin() + long(at + 14), b.begin() + long(at + 18), 0);
    std::fill(b.begin() + long(at + 22), b.begin() + long(at + 26), 0);
    at += 27 + segments + body;
  }
  EXPECT_EQ(at, b.size()) << "not a whole Ogg file";
  static const char kTime[] = "ENCODING_TIME=";
  auto it = std::search(b.begin(), b.end(), kTime, kTime + std::strlen(kTime));
  if (it != b.end() && it - b.begin() >= 4) {
    const size_t field = size_t(it - b.begin());
    const uint32_t length = uint32_t(b[field - 4]) | uint32_t(b[field - 3]) << 8 | uint32_t(b[field - 2]) << 16 |
                            uint32_t(b[field - 1]) << 24;
    for (size_t i = std::strlen(kTime); i < length && field + i < b.size(); ++i) b[field + i] = 'x';
  }
  return b;
}

}  // namespace

// A mixed batch: files of every kind, an unreadable one, CD tracks of one disc
// image, and items whose outputs collide (three sources named dup, two tracks
// of the same title). Four at a time gives the files, names, playlist and
// message of one at a time, byte for byte, for every target.
TEST_F(ParallelBatch, SeveralAtOnceGiveTheOutputsOfOneAtATime) {
  // Different lengths or formats, so that two outputs that swapped names would differ.
  MakeTone(home / "src/a/dup.wav", 1.5, "-ac 2 -c:a pcm_s16le");
  LossySource("s48.mp3", home / "src/b/dup.mp3");
  LossySource("m22.ogg", home / "src/c/dup.ogg");
  MakeTone(home / "src/eight.wav", 1.2, "-ar 22050 -ac 1 -c:a pcm_u8");
  LossySource("s44.wma", home / "src/song.wma");
  const TDiscImage disc = MakeDiscImage(home.Path(), "disc", {{true, 150}, {true, 220}, {true, 120}});
  const int drive = CDDriveOfPath(disc.Cue);
  ASSERT_GE(drive, 0);
  const std::string missing = home / "src/missing/dup.ogg";
  const std::vector<TListItem> items = {
      FileItem(home / "src/a/dup.wav"), FileItem(missing),          FileItem(home / "src/b/dup.mp3"),
      TrackItem(drive, 0, "Disc Track"), FileItem(home / "src/c/dup.ogg"), TrackItem(drive, 1, "Disc Track"),
      FileItem(home / "src/eight.wav"), FileItem(home / "src/song.wma"), TrackItem(drive, 2, "Other")};

  const struct {
    int Format;
    const char* Ext;
  } targets[] = {{0, ".wav"}, {1, ".mp3"}, {2, ".wma"}, {3, ".ogg"}};
  for (const auto& t : targets) {
    SCOPED_TRACE(t.Ext);
    std::map<std::string, std::vector<uint8_t>> outputs[2];
    std::string playlists[2], messages[2];
    const int parallel[2] = {1, 4};
    for (int run = 0; run < 2; ++run) {
      const std::string folder = home / ("out" + std::string(t.Ext + 1) + std::to_string(parallel[run]));
      UseOutputFolder(folder);
      platform.Recorder.Messages.clear();
      TConverter converter;
      converter.Parallel = parallel[run];
      ASSERT_EQ(converter.ConvertList(items, t.Format), TBatchResult::Incomplete);  // the missing source
      for (const std::string& name : FilesIn(folder)) {
        std::vector<uint8_t> bytes = ReadFileBytes(folder + "/" + name);
        outputs[run][name] = t.Format == 3 ? WithoutSerialAndTime(bytes) : bytes;
      }
      const std::vector<uint8_t> playlist = ReadFileBytes(PlaylistFileName());
      playlists[run] = Replaced(std::string(playlist.begin(), playlist.end()), folder, "OUT");
      ASSERT_EQ(platform.Recorder.Messages.size(), 1u);
      messages[run] = Replaced(platform.Recorder.Messages[0], folder, "OUT");
    }
    // The names in list order: the unreadable dup names nothing, so the next one takes dup.
    const std::string e = t.Ext;
    EXPECT_EQ(playlists[1], "#EXTM3U\r\nOUT/dup" + e + "\r\nOUT/dup1" + e + "\r\nOUT/Disc Track" + e +
                                "\r\nOUT/dup11" + e + "\r\nOUT/Disc Track1" + e + "\r\nOUT/eight" + e +
                                "\r\nOUT/song" + e + "\r\nOUT/Other" + e + "\r\n");
    EXPECT_EQ(playlists[1], playlists[0]);
    EXPECT_EQ(messages[1], messages[0]);
    EXPECT_NE(messages[1].find("\n" + missing), std::string::npos) << messages[1];
    ASSERT_EQ(outputs[1].size(), 8u);
    for (const auto& [name, bytes] : outputs[0]) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(outputs[1].count(name));
      EXPECT_GT(bytes.size(), 1000u);
      EXPECT_TRUE(outputs[1][name] == bytes) << outputs[1][name].size() << " vs " << bytes.size();
    }
  }
}

// The abort click with four items running stops each of them at its next
// block: four shorter, valid files, all in the playlist, in list order. When
// the click comes before the items have written a second, their outputs are removed.
TEST_F(ParallelBatch, AbortStopsEveryRunningItem) {
  std::vector<TListItem> items;
  for (const char* name : {"one", "two", "three", "four", "five"}) {
    const std::string source = home / ("src/" + std::string(name) + ".wav");
    MakeTone(source, 30, "-ac 2 -c:a pcm_s16le");
    items.push_back(FileItem(source));
  }
  // The user clicks at once, or once every running item has written some audio.
  struct TUser : TRecordingPlatform {
    TConverter* Converter = nullptr;
    std::string Folder;
    bool AtOnce = false;
    void ProcessMessages() override {
      ++Processed;
      if (Converter->AbortRequested) return;
      // An output is written under a temporary name until it is whole.
      if (!AtOnce)
        for (const char* name : {"one", "two", "three", "four"})
          if (FileSize(Folder + "/." + name + ".mp3.part") < 80000) return;
      Converter->Abort();
    }
  };
  for (bool atOnce : {false, true}) {
    SCOPED_TRACE(atOnce ? "at once" : "after some audio");
    const std::string folder = home / (atOnce ? "at-once" : "later");
    UseOutputFolder(folder);
    TUser user;
    user.Folder = folder;
    user.AtOnce = atOnce;
    SetPlatform(&user);
    TConverter converter;
    converter.Parallel = 4;
    user.Converter = &converter;
    EXPECT_EQ(converter.ConvertList(items, 1), TBatchResult::Aborted);
    SetPlatform(&platform.Recorder);
    ASSERT_EQ(user.Messages.size(), 1u);
    EXPECT_EQ(user.Messages[0].rfind("Conversion Aborted.", 0), 0u);
    EXPECT_GT(user.Processed, 0);
    if (atOnce) {
      EXPECT_TRUE(FilesIn(folder).empty());
      EXPECT_NE(user.Messages[0].find("These outputs held less than a second and were removed:"), std::string::npos);
      continue;
    }
    // The fifth item was never started.
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"four.mp3", "one.mp3", "three.mp3", "two.mp3"}));
    std::string expected = "#EXTM3U\r\n";
    for (const char* name : {"one", "two", "three", "four"}) {
      const std::string out = folder + "/" + name + ".mp3";
      SCOPED_TRACE(out);
      expected += out + "\r\n";
      EXPECT_EQ(Capture("ffmpeg -v error -i " + Quote(out) + " -f null - 2>&1"), "");
      const double seconds = std::stod(Probe(out, "duration"));
      EXPECT_GT(seconds, 1.0);
      EXPECT_LT(seconds, 29);
    }
    const std::vector<uint8_t> playlist = ReadFileBytes(PlaylistFileName());
    EXPECT_EQ(std::string(playlist.begin(), playlist.end()), expected);
  }
}

// An item that fails among running ones ends the batch as one at a time would:
// the items before it finish, the error is reported, no completion message and
// no playlist, and the items after it leave nothing behind.
// An item that fails on its own is skipped and named; the items around it are
// converted whole. A name too long for the system is cut, keeping its
// extension; a path too long for it fails its item alone.
TEST_F(ParallelBatch, AFailingItemIsSkippedAndNamedAndTheBatchGoesOn) {
  Settings().OutputMode = 1;  // beside the sources
  Settings().MakePlaylist = 0;
  for (const char* name : {"first", "second", "after", "last"})
    MakeTone(home / "src/" + name + ".wav", 2, "-ac 2 -c:a pcm_s16le");
  // Without an extension the output's name grows past the system's limit.
  const std::string longName = home / "src/" + std::string(253, 'n');
  MakeTone(longName, 0.5, "-f wav -ac 2 -c:a pcm_s16le");
  // A source whose output path is longer than the system takes.
  std::string deep = home / "src/deep";
  while (deep.size() < 4093 - 300) deep += "/" + std::string(200, 'd');
  ::Run("mkdir -p " + Quote(deep));
  const std::string tooDeep = deep + "/" + std::string(4093 - deep.size() - 1, 't');
  MakeTone(tooDeep, 0.5, "-f wav -ac 2 -c:a pcm_s16le");
  TConverter converter;
  converter.Parallel = 4;
  EXPECT_EQ(converter.ConvertList({FileItem(home / "src/first.wav"), FileItem(home / "src/second.wav"),
                                   FileItem(longName), FileItem(tooDeep), FileItem(home / "src/after.wav"),
                                   FileItem(home / "src/last.wav")},
                                  3),
            TBatchResult::Incomplete);
  EXPECT_TRUE(platform.Recorder.Errors.empty());
  ASSERT_EQ(platform.Recorder.Messages.size(), 1u);
  const std::string& message = platform.Recorder.Messages[0];
  EXPECT_NE(message.find("\nThese items could not be converted and were skipped:\n" + tooDeep + " (Cannot create " +
                         tooDeep + ".ogg: File name too long)"),
            std::string::npos)
      << message;
  for (const std::string& name : {std::string("first"), std::string("second"), std::string("after"),
                                  std::string("last"), std::string(251, 'n')}) {
    SCOPED_TRACE(name);
    EXPECT_NEAR(std::stod(Probe(home / "src/" + name + ".ogg", "duration")), name.size() > 6 ? 0.5 : 2.0, 0.05);
  }
  EXPECT_EQ(FilesIn(deep), std::vector<std::string>{FileNamePart(tooDeep)});
}

// A job list may name the output of an earlier line: x.mp3 becomes x.wav,
// which the next line converts to x1.wav, and so on. Such an item waits for the
// one writing its source, so it reads the whole file as one at a time does.
TEST_F(ParallelBatch, ItemWaitsForTheItemWritingItsSource) {
  LongMp3Source(home / "src/x.mp3", 7);
  Settings().OutputMode = 1;  // beside the source
  Settings().MakePlaylist = 0;
  const std::vector<std::string> lines = {home / "src/x.mp3", home / "src/x.wav", home / "src/x1.wav"};
  std::map<std::string, std::vector<uint8_t>> outputs[2];
  const int parallel[2] = {1, 4};
  for (int run = 0; run < 2; ++run) {
    std::string text = "DestFormat=WAV\r\n";
    for (const std::string& line : lines) text += line + "\r\n";
    WriteFileText(JobListFileName(), text);
    TConverter converter;
    converter.Parallel = parallel[run];
    EXPECT_EQ(converter.ConvertJobFile(), TBatchResult::Completed) << run;
    for (const char* name : {"x.wav", "x1.wav", "x11.wav"}) {
      outputs[run][name] = ReadFileBytes(home / ("src/" + std::string(name)));
      std::remove((home / ("src/" + std::string(name))).c_str());
    }
  }
  for (const auto& [name, bytes] : outputs[0]) {
    SCOPED_TRACE(name);
    EXPECT_GT(bytes.size(), 1000000u);
    EXPECT_TRUE(outputs[1][name] == bytes) << outputs[1][name].size() << " vs " << bytes.size();
  }
}
