// SPDX-License-Identifier: GPL-3.0-or-later
// Ripped tracks carry what the listing gave them: the track number with the
// disc's total, and from the disc's CD-Text the album artist and the composer,
// in every target's own form.
#include <gtest/gtest.h>

#include "app/common.h"
#include "cd/CDTracks.h"
#include "convert/Convert.h"
#include "tests/TestSupport.h"

// Builds a two-track disc image from a raw tone and a CUE sheet, lists its tracks, and converts
// the first into four output formats. The listing fills the item that the converter is given, so
// it must come first. ffprobe then reads each output back, and its text is searched for the
// expected tags.
TEST(CDRipTags, TrackNumberTotalAndCdTextReachTheOutputs) {
  TPlatformScope platform;
  TTempHome home;
  LoadSettings();
  Settings().QualityMode = 1;
  Settings().QualityLevel = 10;
  Settings().OutputMode = 0;
  Settings().MakePlaylist = 0;
  // With the lookup off, no CDDB entry can replace the CD-Text names.
  Settings().CDDBAccess = 0;
  const std::string bin = home / "tones.bin";
  ASSERT_TRUE(::Run("ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -ac 2 -f s16le " +
                    Quote(bin)));
  // Two seconds are 352800 bytes, or 150 sectors of 2352, so INDEX 01 00:01:00 starts track 2 at
  // sector 75, halfway.
  WriteFileText(home / "tones.cue",
                "PERFORMER \"The Testers\"\nTITLE \"Bench Songs\"\nFILE \"tones.bin\" BINARY\n"
                "  TRACK 01 AUDIO\n    TITLE \"First Song\"\n    SONGWRITER \"Ann\"\n    INDEX 01 00:00:00\n"
                "  TRACK 02 AUDIO\n    TITLE \"Second Song\"\n    INDEX 01 00:01:00\n");
  const int drive = FindCDDrive(home / "tones.cue");
  ASSERT_GE(drive, 0);
  std::vector<TListItem> items;
  TVectorItemList list(items);
  ListCDTracks(list, drive);
  ASSERT_EQ(items.size(), 2u);

  const struct {
    int Format;
    const char* Track;  // as ffprobe names and shows it
    // Null where the total is already part of Track, as in "1/2".
    const char* Total;
    const char* Composer;
  } outputs[] = {{1, "1/2", nullptr, "composer"}, {2, "1", "TotalTracks", "composer"},
                 {3, "1", "TRACKTOTAL", "COMPOSER"}, {4, "1", "TRACKTOTAL", "COMPOSER"}};
  for (const auto& o : outputs) {
    SCOPED_TRACE(o.Format);
    ::Run("mkdir -p " + Quote(home / std::to_string(o.Format)));
    SetShortText(Settings().OutputFolder, home / std::to_string(o.Format));
    TConverter converter;
    // Only one item is converted, so a total of 2 cannot come from the batch's size.
    ASSERT_EQ(converter.ConvertList({items[0]}, o.Format), TBatchResult::Completed);
    const std::string tags = Capture("ffprobe -v error -show_entries format_tags:stream_tags -of default=nw=1 " +
                                     Quote(converter.OutputPath));
    // The closing newline makes the match exact: "1" does not pass for "1/2".
    EXPECT_NE(tags.find(std::string("TAG:track=") + o.Track + "\n"), std::string::npos) << tags;
    if (o.Total) EXPECT_NE(tags.find("TAG:" + std::string(o.Total) + "=2\n"), std::string::npos) << tags;
    EXPECT_NE(tags.find("TAG:album_artist=The Testers\n"), std::string::npos) << tags;
    EXPECT_NE(tags.find("TAG:" + std::string(o.Composer) + "=Ann\n"), std::string::npos) << tags;
  }
}
