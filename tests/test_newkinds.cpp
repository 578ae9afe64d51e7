// SPDX-License-Identifier: GPL-3.0-or-later
// FLAC, Opus, AAC, ALAC and AIFF sources made by ffmpeg with non-Latin tags:
// what the probe reads equals what ffprobe reads, and each converts to every
// target with its length and tags.
#include <gtest/gtest.h>

#include <cmath>
#include <cctype>
#include <cstring>
#include <map>
#include <sstream>

#include "app/common.h"
#include "convert/Convert.h"
#include "tests/test_tags_fixtures.h"

namespace {
struct TSourceKind {
  const char* name;   // file name made in the test's folder
  const char* args;   // ffmpeg output arguments; of a lossy source, the kept one copied
  TAudioKind kind;
  bool lossless;
};

const TSourceKind kSources[] = {
    {"flac.flac", "-ac 2 -ar 44100 -c:a flac", akFLAC, true},
    {"flac-in-ogg.oga", "-ac 1 -ar 22050 -c:a flac", akOGG, true},
    {"opus.opus", "s48.opus", akOpus, false},
    {"opus-in-ogg.ogg", "m48.opus", akOGG, false},
    {"aac.m4a", "s48.m4a", akMP4, false},
    {"alac.m4a", "-ac 2 -ar 44100 -c:a alac", akMP4, true},
    // An ID3v2 chunk carries the album, year and genre that AIFF's own chunks cannot.
    {"pcm.aiff", "-ac 2 -ar 44100 -c:a pcm_s16be -write_id3v2 1", akAIFF, true},
};

const char* const kTags =
    "-metadata title='Заголовок песни' -metadata artist='歌手の名前' -metadata album='Άλμπουμ' "
    "-metadata date=2003 -metadata comment='Примечание ✓' -metadata genre=Rock";

// What ffprobe reads of a file in one call: the stream's sample rate, the
// container's duration and bit rate, and the tags ("tag:title", names in lower
// case), from the container or else from the stream (Ogg keeps them there).
std::map<std::string, std::string> FfprobeFacts(const std::string& path) {
  std::istringstream out(Capture("ffprobe -v error -select_streams a:0 -show_entries "
                                 "stream=sample_rate:stream_tags:format=duration,bit_rate:format_tags "
                                 "-of default=nw=1 " + Quote(path)));
  std::map<std::string, std::string> facts;
  for (std::string line; std::getline(out, line);) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = line.substr(0, eq);
    for (char& c : name) c = char(std::tolower(uint8_t(c)));
    facts.emplace(name, line.substr(eq + 1));
  }
  return facts;
}

class NewKinds : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Home = new TTempHome;
    for (const TSourceKind& s : kSources) {
      if (s.lossless) MakeTone(*Home / s.name, 2.5, std::string(s.args) + " " + kTags);
      else LossySource(s.args, *Home / s.name, kTags);
    }
  }
  static void TearDownTestSuite() {
    delete Home;
    Home = nullptr;
  }
  static TTempHome* Home;
};
TTempHome* NewKinds::Home = nullptr;
}  // namespace

TEST_F(NewKinds, ProbeAgreesWithFfprobe) {
  for (const TSourceKind& s : kSources) {
    SCOPED_TRACE(s.name);
    const std::string path = *Home / s.name;
    ASSERT_EQ(AudioKindOf(path), s.kind);
    TAInfo info;
    ProbeAudioFile(path, info);
    auto probe = FfprobeFacts(path);
    // Opus: ffprobe counts the encoder's pre-skip (at most 80 ms) into the length.
    EXPECT_NEAR(info.Duration * 60, std::stod(probe["duration"]), 0.08);
    EXPECT_EQ(std::to_string(info.SampleRate), probe["sample_rate"]);
    const double kbps = std::stod(probe["bit_rate"]) / 1000;
    EXPECT_NEAR(info.BitRate, kbps, kbps * 0.01 + 1);
    EXPECT_EQ(info.Title, probe["tag:title"]);
    EXPECT_EQ(info.Artist, probe["tag:artist"]);
    EXPECT_EQ(info.Album, probe["tag:album"]);
    EXPECT_EQ(info.Year, probe["tag:date"]);
    EXPECT_EQ(info.Comment, probe["tag:comment"]);
    EXPECT_EQ(GenreName(info.GenreIndex), probe["tag:genre"]);
  }
}

TEST(OpusRate, NearestSliderRateWithinWhatLibopusTakes) {
  struct { int wanted, channels, rate; } cases[] = {
      {112, 2, 112}, {8, 1, 8}, {1, 2, 8}, {100, 2, 96}, {104, 2, 96},  // a tie goes to the lower
      {300, 2, 320}, {1411, 2, 320}, {320, 1, 256}, {1411, 1, 256},
  };
  for (const auto& c : cases) EXPECT_EQ(OpusBitRate(c.wanted, c.channels), c.rate) << c.wanted << " " << c.channels;
}

TEST_F(NewKinds, EachConvertsToEveryTargetWithLengthAndTags) {
  TPlatformScope platform;
  LoadSettings();
  Settings().MakePlaylist = 1;
  Settings().OutputMode = 1;  // beside the sources
  Settings().QualityMode = 1;  // the slider's rate, whatever the source's
  std::string jobs;
  for (const TSourceKind& s : kSources) jobs += *Home / s.name + "\r\n";
  // Which tags each target carries: WAV none.
  struct TTarget {
    const char* name;
    const char* ext;
    bool tags;
    const char* yearKey;   // the year as ffprobe names it
    double slack;          // seconds the length may differ (WMA: its last packet)
  } targets[] = {
      {"WAV", ".wav", false, "", 0.05},          {"MP3", ".mp3", true, "tag:date", 0.1},
      {"WMA", ".wma", true, "tag:wm/year", 0.15}, {"OGG", ".ogg", true, "tag:date", 0.05},
      {"FLAC", ".flac", true, "tag:date", 0.02},  {"OPUS", ".opus", true, "tag:date", 0.1},
  };
  for (const TTarget& t : targets) {
    WriteFileText(JobListFileName(), std::string("DestFormat=") + t.name + "\r\n" + jobs);
    TConverter converter;
    ASSERT_EQ(converter.ConvertJobFile(), TBatchResult::Completed) << t.name;
    const std::vector<uint8_t> list = ReadFileBytes(PlaylistFileName());
    std::istringstream playlist(std::string(list.begin(), list.end()));
    for (const TSourceKind& s : kSources) {
      const std::string src = *Home / s.name;
      std::string out;
      while (std::getline(playlist, out) && out.rfind("#", 0) == 0) {
      }
      if (!out.empty() && out.back() == '\r') out.pop_back();
      SCOPED_TRACE(std::string(s.name) + " to " + t.name + ": " + out);
      ASSERT_EQ(out.substr(out.size() - std::strlen(t.ext)), t.ext);
      auto source = FfprobeFacts(src), output = FfprobeFacts(out);
      // Opus: the encoder's pre-skip (at most 80 ms) counts into ffprobe's length.
      EXPECT_NEAR(std::stod(output["duration"]), std::stod(source["duration"]), t.slack + (s.kind == akOpus ? 0.08 : 0));
      if (std::string(t.name) == "FLAC") {
        // A lossless source comes out bit for bit as ffmpeg decodes it. A lossy one
        // within 20 ms: our decoder keeps Opus's pre-skip after its rewind and the
        // padding of AAC's last frame.
        const auto a = FfmpegDecode(src, "s16le"), b = FfmpegDecode(out, "s16le");
        if (s.lossless) EXPECT_TRUE(a == b) << a.size() << " " << b.size();
        else EXPECT_NEAR(double(b.size()), double(a.size()), 0.02 * std::stod(source["sample_rate"]) * 4);
      }
      TAInfo in, got;
      ProbeAudioFile(src, in);
      ProbeAudioFile(out, got);
      if (!t.tags) continue;
      // Our readers read the output's tags back, and so does ffprobe.
      EXPECT_EQ(got.Title, in.Title);
      EXPECT_EQ(got.Artist, in.Artist);
      EXPECT_EQ(got.Album, in.Album);
      EXPECT_EQ(got.Year, in.Year);
      EXPECT_EQ(got.GenreIndex, in.GenreIndex);
      EXPECT_EQ(output["tag:title"], in.Title);
      EXPECT_EQ(output["tag:artist"], in.Artist);
      EXPECT_EQ(output["tag:album"], in.Album);
      EXPECT_EQ(output["tag:genre"], GenreName(in.GenreIndex));
      EXPECT_EQ(output[t.yearKey], in.Year);
    }
  }
}
