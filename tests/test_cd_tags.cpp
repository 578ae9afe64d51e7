// SPDX-License-Identifier: GPL-3.0-or-later
// Ripped tracks carry what the listing gave them: the track number with the
// disc's total, and from the disc's CD-Text the album artist and the composer,
// in every target's own form.
#include <gtest/gtest.h>

#include "app/common.h"
#include "cd/CDTracks.h"
#include "convert/Convert.h"
#include "tests/TestSupport.h"

namespace {
// Settings of a rip beside its source, without playlist or lookup, and a
// disc image's file `home`/`name` of two seconds of a tone.
void ToneDisc(const TTempHome& home, const std::string& name) {
  LoadSettings();
  Settings().OutputMode = 0;
  Settings().MakePlaylist = 0;
  Settings().CDDBAccess = 0;
  ASSERT_TRUE(::Run("ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -ac 2 -f s16le " +
                    Quote(home / name)));
}
}  // namespace

TEST(CDRipTags, TrackNumberTotalAndCdTextReachTheOutputs) {
  TPlatformScope platform;
  TTempHome home;
  ToneDisc(home, "tones.bin");
  Settings().QualityMode = 1;
  Settings().QualityLevel = 10;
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
    const char* Total;
    const char* Composer;
  } outputs[] = {{1, "1/2", nullptr, "composer"}, {2, "1", "TotalTracks", "composer"},
                 {3, "1", "TRACKTOTAL", "COMPOSER"}, {4, "1", "TRACKTOTAL", "COMPOSER"}};
  for (const auto& o : outputs) {
    SCOPED_TRACE(o.Format);
    ::Run("mkdir -p " + Quote(home / std::to_string(o.Format)));
    SetShortText(Settings().OutputFolder, home / std::to_string(o.Format));
    TConverter converter;
    ASSERT_EQ(converter.ConvertList({items[0]}, o.Format), TBatchResult::Completed);
    const std::string tags = Capture("ffprobe -v error -show_entries format_tags:stream_tags -of default=nw=1 " +
                                     Quote(converter.OutputPath));
    EXPECT_NE(tags.find(std::string("TAG:track=") + o.Track + "\n"), std::string::npos) << tags;
    if (o.Total) EXPECT_NE(tags.find("TAG:" + std::string(o.Total) + "=2\n"), std::string::npos) << tags;
    EXPECT_NE(tags.find("TAG:album_artist=The Testers\n"), std::string::npos) << tags;
    EXPECT_NE(tags.find("TAG:" + std::string(o.Composer) + "=Ann\n"), std::string::npos) << tags;
  }
}

// The disc's codes reach every rip's tags: each track's ISRC, the catalogue
// number as BARCODE when it is an EAN-13, else as CATALOGNUMBER; codes of
// zeros are none; the track total counts the audio tracks, not the data
// track of an enhanced CD. Read back with mutagen from FLAC.
TEST(CDRipTags, TheDiscsCodesAndItsAudioTotalReachTheTags) {
  TPlatformScope platform;
  TTempHome home;
  ToneDisc(home, "codes.bin");
  SetShortText(Settings().OutputFolder, home.Path());
  const struct {
    const char* Catalog;
    const char* Tag;  // the tag that holds it, with its value
  } cases[] = {{"0724384260927", "BARCODE=0724384260927"},
               {"1234567890123", "CATALOGNUMBER=1234567890123"},  // its check digit would be 8
               {"0000000000000", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Catalog);
    const std::string cue = home / (std::string(c.Catalog) + ".cue");
    WriteFileText(cue, "CATALOG " + std::string(c.Catalog) +
                           "\nFILE \"codes.bin\" BINARY\n"
                           "  TRACK 01 AUDIO\n    ISRC GBAYE0000351\n    INDEX 01 00:00:00\n"
                           "  TRACK 02 AUDIO\n    ISRC 000000000000\n    INDEX 01 00:01:00\n"
                           "  TRACK 03 MODE1/2352\n    INDEX 01 00:01:50\n");
    const int drive = FindCDDrive(cue);
    ASSERT_GE(drive, 0);
    std::vector<TListItem> items;
    TVectorItemList list(items);
    ListCDTracks(list, drive);
    ASSERT_EQ(items.size(), 2u);
    for (size_t t = 0; t < 2; ++t) {
      TConverter converter;
      ASSERT_EQ(converter.ConvertList({items[t]}, 4), TBatchResult::Completed);
      const std::string tags = Capture(
          "/usr/bin/python3 -c 'import sys, mutagen.flac\n"
          "f = mutagen.flac.FLAC(sys.argv[1])\n"
          "for k in sorted(f.keys()): print(k.upper() + \"=\" + \";\".join(f[k]))' " +
          Quote(converter.OutputPath));
      EXPECT_NE(tags.find("TRACKTOTAL=2\n"), std::string::npos) << tags;
      EXPECT_EQ(tags.find("ISRC=GBAYE0000351\n") != std::string::npos, t == 0) << tags;
      EXPECT_EQ(tags.find("ISRC="), tags.find("ISRC=GBAYE0000351\n")) << tags;  // no ISRC of zeros
      const int held =
          int(tags.find("BARCODE=") != std::string::npos) + int(tags.find("CATALOGNUMBER=") != std::string::npos);
      EXPECT_EQ(held, c.Tag ? 1 : 0) << tags;
      if (c.Tag) {
        EXPECT_NE(tags.find(std::string(c.Tag) + "\n"), std::string::npos) << tags;
      }
    }
  }
}
