// SPDX-License-Identifier: GPL-3.0-or-later
// Sources whose tags hold more fields and pictures than any tagger writes, all
// valid (tests/make_hostile_tags.py): their audio is converted as that of any
// other file, the tags read by our own readers only. How fast is measured by
// bench/bench_hostile_tags.sh.
#include <gtest/gtest.h>

#include "app/common.h"
#include "convert/Convert.h"
#include "tests/TestSupport.h"

TEST(HostileTags, ManyFieldsAndPicturesStillGiveTheAudio) {
  TTempHome home;
  TPlatformScope platform;
  LoadSettings();
  Settings().OutputMode = 0;
  const std::string out = home / "out";
  SetShortText(Settings().OutputFolder, out);
  const std::pair<const char*, const char*> kinds[] = {
      {"flac", "-c:a flac"}, {"mp3", "-c:a libmp3lame"}, {"m4a", "-c:a aac"}};
  for (const auto& [kind, codec] : kinds) {
    SCOPED_TRACE(kind);
    const std::string plain = home / (std::string("plain.") + kind), source = home / (std::string("many.") + kind);
    MakeTone(plain, 1, std::string("-ac 2 ") + codec);
    ASSERT_TRUE(::Run("/usr/bin/python3 " + Quote(std::string(WAVEMILL_TEST_DATA) + "/../make_hostile_tags.py") + " " +
                      kind + " " + Quote(plain) + " " + Quote(source) + " 5000 1000"));
    WriteFileText(JobListFileName(), "DestFormat=WAV\n" + source + "\n");
    platform.Recorder.Messages.clear();
    TConverter converter;
    EXPECT_EQ(converter.ConvertJobFile(), TBatchResult::Completed)
        << (platform.Recorder.Messages.empty() ? "" : platform.Recorder.Messages.back());
    const std::string wav = out + "/many.wav";
    // The lossless source's samples exactly; the lossy ones' length.
    if (std::string(kind) == "flac") {
      EXPECT_EQ(FfmpegDecode(wav, "s16le"), FfmpegDecode(plain, "s16le"));
    }
    const double seconds = std::stod("0" + Probe(wav, "duration"));
    EXPECT_GT(seconds, 0.95);
    EXPECT_LT(seconds, 1.1);
    ::Run("rm -rf " + Quote(out));
  }
}
