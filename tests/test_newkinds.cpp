// FLAC, Opus, AAC, ALAC and AIFF sources made by ffmpeg with non-Latin tags:
// what the probe reads equals what ffprobe reads.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "app/common.h"
#include "tests/test_tags_fixtures.h"

namespace {
struct TSourceKind {
  const char* name;   // file name made in the test's folder
  const char* args;   // ffmpeg output arguments
  TAudioKind kind;
};

const TSourceKind kSources[] = {
    {"flac.flac", "-ac 2 -ar 44100 -c:a flac", akFLAC},
    {"flac-in-ogg.oga", "-ac 1 -ar 22050 -c:a flac", akOGG},
    {"opus.opus", "-ac 2 -c:a libopus -b:a 96k", akOpus},
    {"opus-in-ogg.ogg", "-ac 1 -c:a libopus -b:a 48k", akOGG},
    {"aac.m4a", "-ac 2 -ar 48000 -c:a aac -b:a 128k", akMP4},
    {"alac.m4a", "-ac 2 -ar 44100 -c:a alac", akMP4},
    // An ID3v2 chunk carries the album, year and genre that AIFF's own chunks cannot.
    {"pcm.aiff", "-ac 2 -ar 44100 -c:a pcm_s16be -write_id3v2 1", akAIFF},
};

const char* const kTags =
    "-metadata title='Заголовок песни' -metadata artist='歌手の名前' -metadata album='Άλμπουμ' "
    "-metadata date=2003 -metadata comment='Примечание ✓' -metadata genre=Rock";

// What ffprobe reads of a file in one call: the stream's sample rate, the
// container's duration and bit rate, and the tags ("TAG:title"), from the
// container or else from the stream (Ogg keeps them there).
std::map<std::string, std::string> FfprobeFacts(const std::string& path) {
  std::istringstream out(Capture("ffprobe -v error -select_streams a:0 -show_entries "
                                 "stream=sample_rate:stream_tags:format=duration,bit_rate:format_tags "
                                 "-of default=nw=1 " + Quote(path)));
  std::map<std::string, std::string> facts;
  for (std::string line; std::getline(out, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) facts.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return facts;
}

class NewKinds : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Home = new TTempHome;
    for (const TSourceKind& s : kSources) MakeTone(*Home / s.name, 2.5, std::string(s.args) + " " + kTags);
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
    EXPECT_EQ(info.Title, probe["TAG:title"]);
    EXPECT_EQ(info.Artist, probe["TAG:artist"]);
    EXPECT_EQ(info.Album, probe["TAG:album"]);
    EXPECT_EQ(info.Year, probe["TAG:date"]);
    EXPECT_EQ(info.Comment, probe["TAG:comment"]);
    EXPECT_EQ(GenreName(info.GenreIndex), probe["TAG:genre"]);
  }
}
