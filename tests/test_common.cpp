#include <gtest/gtest.h>

#include "app/common.h"
#include "tests/TestSupport.h"

TEST(Helpers, AudioKindByExtension) {
  struct { const char* name; TAudioKind kind; } cases[] = {
      {"/a/song.wav", akWAV}, {"track.MP3", akMP3}, {"x.wma", akWMA}, {"/b.c/d.Ogg", akOGG},
      {"notes.midi", akOther}, {"noext", akOther}, {"/dir.mp3/noext", akOther},
      // Newer kinds take numbers after "other"; an Ogg by its other extension stays OGG.
      {"notes.flac", akFLAC}, {"a.OPUS", akOpus}, {"b.m4a", akMP4}, {"c.mp4", akMP4},
      {"d.aif", akAIFF}, {"e.aiff", akAIFF}, {"f.aifc", akAIFF}, {"g.oga", akOGG}, {"h.m4b", akOther},
  };
  for (const auto& c : cases) EXPECT_EQ(AudioKindOf(c.name), c.kind) << c.name;
}

TEST(Helpers, GenreLookups) {
  EXPECT_EQ(GenreIndex("ROCK"), 17);
  EXPECT_EQ(GenreIndex("Rock "), -1);
  EXPECT_EQ(GenreIndex(""), -1);
  EXPECT_EQ(GenreIndex("synthpop"), 147);
  EXPECT_EQ(GenreName(-1), "");
  EXPECT_EQ(GenreName(148), "");
  EXPECT_EQ(GenreName(12), "Other");
  EXPECT_EQ(GenreName(92), "Progessive Rock");
  // Every name finds its own index back.
  for (int i = 0; i < 148; ++i) EXPECT_EQ(GenreIndex(GenreName(i)), i) << GenreName(i);
}

TEST(Helpers, MinutesAndNames) {
  EXPECT_EQ(MinutesToText(3.5f), "03:30");
  EXPECT_EQ(MinutesToText(0.25f), "00:15");
  EXPECT_EQ(MinutesToText(125.5f), "125:30");
  EXPECT_EQ(MinutesToText(0), "00:00");
  EXPECT_EQ(SanitizeFileName("AC/DC: Live?"), "AC_DC_ Live_");
  EXPECT_EQ(SanitizeFileName("a\"*<>\\|b"), "a______b");
}

TEST(Helpers, TextCutsAtCharacterBoundary) {
  EXPECT_EQ(CutText("abc", 2), "ab");
  EXPECT_EQ(CutText("a\xc3\xa9", 2), "a");  // "aé": never half of é
  EXPECT_EQ(TrimText(" \t x y \n"), "x y");
  int v = 0;
  EXPECT_TRUE(TextToInt("-1", v));
  EXPECT_EQ(v, -1);
  EXPECT_FALSE(TextToInt("12a", v));
  EXPECT_FALSE(TextToInt("", v));
  EXPECT_FALSE(TextToInt("99999999999", v));
}

class SettingsTest : public ::testing::Test {
protected:
  TTempHome home;
};

TEST_F(SettingsTest, MissingFileGivesDefaultsAndWritesThem) {
  LoadSettings();
  EXPECT_EQ(FileSize(SettingsFileName()), 536);
  const TSettings& s = Settings();
  EXPECT_EQ(s.QualityMode, 0);
  EXPECT_EQ(s.QualityLevel, 10);
  EXPECT_EQ(s.OutputMode, 1);
  EXPECT_EQ(s.TargetFormat, 0);
  EXPECT_TRUE(Flag(s.CDDBAccess));
  EXPECT_TRUE(Flag(s.MouseSound));
  EXPECT_FALSE(Flag(s.MakePlaylist));
  // First run: the output folder stays empty until the next load.
  EXPECT_EQ(GetShortText(s.OutputFolder), "");
  LoadSettings();
  EXPECT_EQ(GetShortText(Settings().OutputFolder), home / "Music/WVM2003");
  EXPECT_TRUE(EntryExists(home / "Music/WVM2003"));
  // The file still holds the empty folder until the next save.
  EXPECT_EQ(ReadFileBytes(SettingsFileName())[12], 0);
}

TEST_F(SettingsTest, DamagedShortFileIsReplacedByDefaults) {
  std::vector<uint8_t> bytes(535, 0);
  bytes[0] = 1;   // QualityMode 1
  WriteFileBytes(SettingsFileName(), bytes);
  LoadSettings();
  EXPECT_EQ(Settings().QualityMode, 0);
  EXPECT_EQ(Settings().QualityLevel, 10);
  EXPECT_EQ(FileSize(SettingsFileName()), 536);
}

TEST_F(SettingsTest, LongerFileIsReadAndCutOnSave) {
  std::vector<uint8_t> bytes(600, 0);
  bytes[4] = 15;                  // QualityLevel
  bytes[12] = 3;                  // OutputFolder "/tm"
  bytes[13] = '/'; bytes[14] = 't'; bytes[15] = 'm';
  bytes[532] = 2;                 // MakePlaylist: any non-zero byte is true
  WriteFileBytes(SettingsFileName(), bytes);
  LoadSettings();
  EXPECT_EQ(Settings().QualityLevel, 15);
  EXPECT_TRUE(Flag(Settings().MakePlaylist));
  EXPECT_EQ(FileSize(SettingsFileName()), 600);
  WriteSettingsFile();
  EXPECT_EQ(FileSize(SettingsFileName()), 536);
}

TEST_F(SettingsTest, LongFolderIsCutTo255) {
  LoadSettings();
  SetShortText(Settings().OutputFolder, std::string(300, 'x'));
  WriteSettingsFile();
  std::vector<uint8_t> bytes = ReadFileBytes(SettingsFileName());
  EXPECT_EQ(bytes[12], 255);
  EXPECT_EQ(GetShortText(Settings().OutputFolder), std::string(255, 'x'));
}

TEST(QualityBitRate, LevelsOutsideTheSliderAreClamped) {
  EXPECT_EQ(QualityBitRate(10), 112);
  EXPECT_EQ(QualityBitRate(1), 8);
  EXPECT_EQ(QualityBitRate(15), 320);
  EXPECT_EQ(QualityBitRate(0), 8);
  EXPECT_EQ(QualityBitRate(99), 320);
}
