// SPDX-License-Identifier: GPL-3.0-or-later
// MP3 outputs carry the Info frame with the LAME tag: decoders take the encoder
// delay and padding from it, so an output decodes to exactly its source's
// samples with every sound in its place, and converting it on gives the same.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/common.h"
#include "convert/Convert.h"
#include "tests/TestSupport.h"

namespace {

struct TClick {
  int64_t Frames = 0;   // per channel
  int64_t At = -1;      // frame of the loudest sample of the first channel
};

TClick FindClick(const std::string& path, int channels) {
  const std::vector<uint8_t> pcm = FfmpegDecode(path, "s16le");
  TClick c;
  c.Frames = int64_t(pcm.size()) / (2 * channels);
  int best = 0;
  for (int64_t i = 0; i < c.Frames; ++i) {
    const int16_t v = int16_t(pcm[size_t(i * channels * 2)] | pcm[size_t(i * channels * 2 + 1)] << 8);
    if (std::abs(int(v)) > best) {
      best = std::abs(int(v));
      c.At = i;
    }
  }
  return c;
}

}  // namespace

// Kbit/s 0 is the slider's level 10 (112 kbit/s); others come as a source's
// matched bit rate, and the low ones are where one CBR frame cannot hold the
// LAME tag (or MPEG-1 has no such rate) and the encoder changes its mode or rate.
TEST(GaplessMp3, OutputsDecodeToTheSourcesSamples) {
  TTempHome home;
  TPlatformScope platform;
  LoadSettings();
  Settings().QualityMode = 0;
  Settings().QualityLevel = 10;
  Settings().OutputMode = 0;
  Settings().MakePlaylist = 0;
  const struct {
    int Rate, Channels, Kbps;
  } cases[] = {{44100, 2, 0},  {48000, 1, 0},  {22050, 2, 0},  {8000, 1, 0},   {44100, 2, 32},
               {44100, 2, 48}, {44100, 2, 56}, {48000, 2, 32}, {48000, 2, 48}, {48000, 2, 56},
               {48000, 2, 64}, {22050, 2, 48}, {24000, 2, 56}, {44100, 1, 8},  {44100, 2, 24}};
  for (const auto& c : cases) {
    const std::string rate = std::to_string(c.Rate),
                      name = rate + "-" + std::to_string(c.Channels) + "-" + std::to_string(c.Kbps);
    SCOPED_TRACE(name);
    // Two seconds of silence with a click at 1.000 s.
    const std::string source = home / (name + ".wav");
    ASSERT_TRUE(::Run("ffmpeg -v error -f lavfi -i \"aevalsrc=if(eq(n\\," + rate + ")\\,0.9\\,0):s=" + rate +
                      ":d=2\" -ac " + std::to_string(c.Channels) + " -c:a pcm_s16le " + Quote(source)));
    const TClick want = FindClick(source, c.Channels);
    ASSERT_EQ(want.Frames, 2 * c.Rate);
    ASSERT_EQ(want.At, c.Rate);

    ::Run("mkdir -p " + Quote(home / name));
    SetShortText(Settings().OutputFolder, home / name);
    TConverter toMp3;
    TListItem item = TestItem(name, source);
    item.BitRate = c.Kbps;
    ASSERT_EQ(toMp3.ConvertList({item}, 1), TBatchResult::Completed);
    const std::string mp3 = toMp3.OutputPath;
    // A lower bit rate than the MPEG version of the source's rate has is
    // encoded at a lower rate: the length and the click are then in its samples.
    const int outRate = std::stoi(Probe(mp3, "sample_rate"));
    if (c.Kbps >= 32 || c.Kbps == 0) {
      EXPECT_EQ(outRate, c.Rate);
    }
    const TClick got = FindClick(mp3, c.Channels);
    EXPECT_EQ(got.Frames, int64_t(2) * outRate);
    EXPECT_LE(std::abs(got.At - outRate), 1);

    // The MP3 as a source: decoded to its exact length, the click in its place.
    // (The verdict on low-rate MP3 sources, which compares with the container's
    // length, is not this test's.)
    TConverter toWav;
    toWav.ConvertList({TestItem(name, mp3)}, 0);
    const TClick again = FindClick(toWav.OutputPath, c.Channels);
    EXPECT_EQ(again.Frames, got.Frames);
    EXPECT_LE(std::abs(again.At - got.At), 1);
  }
}
