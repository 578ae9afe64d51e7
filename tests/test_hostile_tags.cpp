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
  for (const std::string kind : {"flac", "mp3", "m4a"}) {
    SCOPED_TRACE(kind);
    const std::string plain = home / ("plain." + kind), source = home / ("many." + kind);
    // 1.25 s of tone: the lossy ones kept files, as every lossy source a test decodes.
    if (kind == "flac")
      MakeTone(plain, 1.25, "-ac 2 -c:a flac");
    else
      LossySource("s44." + kind, plain);
    ASSERT_TRUE(::Run("/usr/bin/python3 " + Quote(std::string(WAVEMILL_TEST_DATA) + "/../make_hostile_tags.py") + " " +
                      kind + " " + Quote(plain) + " " + Quote(source) + " 5000 1000"));
    WriteFileText(JobListFileName(), "DestFormat=WAV\n" + source + "\n");
    platform.Recorder.Messages.clear();
    TConverter converter;
    EXPECT_EQ(converter.ConvertJobFile(), TBatchResult::Completed)
        << (platform.Recorder.Messages.empty() ? "" : platform.Recorder.Messages.back());
    const std::string wav = out + "/many.wav";
    // The lossless source's samples exactly; the lossy ones' length.
    if (kind == "flac") {
      EXPECT_EQ(FfmpegDecode(wav, "s16le"), FfmpegDecode(plain, "s16le"));
    }
    const double seconds = std::stod("0" + Probe(wav, "duration"));
    EXPECT_GT(seconds, 1.2);
    EXPECT_LT(seconds, 1.35);
    ::Run("rm -rf " + Quote(out));
  }
}
